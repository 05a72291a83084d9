// What the Video Link tab decides without the screen: the links in a share text, the
// error texts of coded failures, and the run of one task after another.
import type { TextKey, Translate } from '../shell/i18n/language';

export interface LinkSubtitleSegment {
  start_ms: number;
  end_ms: number;
  text: string;
}

export interface LinkCopyResult {
  title: string;
  video_id: string;
  webpage_url: string;
  duration_ms: number;
  source: string;
  subtitle_language: string | null;
  text: string;
  segments: LinkSubtitleSegment[];
  suggested_file_name: string;
}

export interface TextExportResult {
  output_path: string;
  file_size: number;
}

export type LinkLanguage = 'auto' | 'zh' | 'en';

export interface LinkExtractTask {
  id: string;
  url: string;
  /** "waiting", "parsing_link", a stage of the native side, "completed", "failed" or "cancelled". */
  stage: string;
  errorCode?: string;
  result?: LinkCopyResult;
}

// ---------------------------------------------------------------- links

// Characters that end a link where they stand.
const LINK_BODY = /https?:\/\/[^\s<>"'，。；！？、：）】》」』]+/giu;
const TRAILING = /[.,;!?，。；！？、：)\]）】》」』}]+$/u;

function isWebUrl(text: string): boolean {
  try {
    const url = new URL(text);
    return (url.protocol === 'http:' || url.protocol === 'https:') && url.hostname !== '';
  } catch {
    return false;
  }
}

/** The links of a share text, in the order they first appear, each as written. */
export function findShareUrls(text: string): string[] {
  const found: string[] = [];
  const seen = new Set<string>();
  for (const match of text.matchAll(LINK_BODY)) {
    const link = match[0].trim().replace(TRAILING, '');
    if (link === '' || seen.has(link) || !isWebUrl(link)) continue;
    seen.add(link);
    found.push(link);
  }
  return found;
}

// ---------------------------------------------------------------- errors

export const linkErrorI18nKeys: Readonly<Record<string, TextKey>> = {
  invalid_url: 'linkExtract.error.invalidUrl',
  unsupported: 'linkExtract.error.unsupported',
  removed: 'linkExtract.error.removed',
  login_required: 'linkExtract.error.loginRequired',
  access_verification: 'linkExtract.error.accessVerification',
  browser_missing: 'linkExtract.error.browserMissing',
  region_restricted: 'linkExtract.error.regionRestricted',
  network: 'linkExtract.error.network',
  subtitle_failed: 'linkExtract.error.subtitleFailed',
  subtitle_empty: 'linkExtract.error.subtitleEmpty',
  audio_failed: 'linkExtract.error.audioFailed',
  no_speech: 'linkExtract.error.noSpeech',
  whisper_failed: 'linkExtract.error.whisperFailed',
  whisper_missing: 'linkExtract.error.whisperMissing',
  component_missing: 'linkExtract.error.componentMissing',
  desktop_required: 'linkExtract.error.desktopRequired',
  cancelled: 'linkExtract.error.cancelled',
};

const CODE_MARK = 'LINK_EXTRACT_ERROR::';

export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === 'string' ? error : String(error);
}

/** A coded error of the page itself, in the native side's form. */
export function linkError(code: string, message: string): Error {
  return new Error(`${CODE_MARK}${code}::${message}`);
}

export function linkErrorCode(error: unknown): string {
  const match = /LINK_EXTRACT_ERROR::([^:]+)::/u.exec(errorText(error));
  return match ? match[1] : 'parse_failed';
}

export function linkErrorKey(code: string): TextKey {
  return Object.hasOwn(linkErrorI18nKeys, code) ? linkErrorI18nKeys[code] : 'linkExtract.error.parseFailed';
}

// What this build adds under a coded failure: on Linux there is no complete
// version to reinstall, the recogniser is the user's to supply.
const LINK_ERROR_HINT_KEYS: Readonly<Record<string, TextKey>> = {
  whisper_missing: 'linkExtract.whisperMissingHint',
};

/**
 * The folder whisper-cli and its model are looked for in first: the app's own folder, the one
 * that holds the data folder of the environment report. Empty while no report names one.
 */
export function recogniserFolder(dataDir: string | null | undefined): string {
  const trimmed = (dataDir ?? '').replace(/\/+$/, '');
  if (trimmed === '') return '';
  return trimmed.slice(0, trimmed.lastIndexOf('/')) || '/';
}

/** The second line shown under a coded failure, if it has one; it names the recogniser's folder. */
export function linkErrorHint(code: string | null | undefined, t: Translate, recogniser = ''): string | undefined {
  if (!code || !Object.hasOwn(LINK_ERROR_HINT_KEYS, code) || recogniser === '') return undefined;
  return t(LINK_ERROR_HINT_KEYS[code], { folder: recogniser });
}

/** A coded failure in the page's own words; any other text (an export's "io error: ...") as it stands. */
export function linkErrorMessage(error: unknown, t: Translate, recogniser = ''): string {
  const text = errorText(error);
  const code = linkErrorCode(error);
  if (code !== 'parse_failed' || text.includes(CODE_MARK)) {
    const hint = linkErrorHint(code, t, recogniser);
    return hint ? `${t(linkErrorKey(code))}\n${hint}` : t(linkErrorKey(code));
  }
  return text;
}

// ---------------------------------------------------------------- tasks

const SETTLED = new Set(['waiting', 'completed', 'failed', 'cancelled']);

/** A task the native side is working on: any stage but the four settled ones. */
export function isBusyStage(stage: string): boolean {
  return !SETTLED.has(stage);
}

/** SRT needs at least one segment that lasts. */
export function hasTimeline(result: LinkCopyResult | undefined): boolean {
  return !!result && result.segments.some((s) => s.end_ms > s.start_ms);
}

export interface LinkRunDeps {
  extract: (request: { job_id: string; url: string; language: LinkLanguage; force_whisper: boolean }) => Promise<LinkCopyResult>;
  cancel: (jobId: string) => Promise<boolean>;
  newId: () => string;
  /** Told the whole list after every change. */
  onChange: (tasks: LinkExtractTask[], running: boolean) => void;
}

/** The tasks of one run and their order: one command at a time, each cancellable. */
export class LinkTaskRun {
  tasks: LinkExtractTask[] = [];
  running = false;
  private current = '';
  private cancelled = new Set<string>();

  constructor(private readonly deps: LinkRunDeps) {}

  private update(id: string, change: (task: LinkExtractTask) => LinkExtractTask): void {
    this.tasks = this.tasks.map((task) => (task.id === id ? change(task) : task));
    this.deps.onChange(this.tasks, this.running);
  }

  async start(urls: string[], language: LinkLanguage): Promise<void> {
    if (this.running || urls.length === 0) return;
    this.cancelled = new Set();
    this.tasks = urls.map((url) => ({ id: this.deps.newId(), url, stage: 'waiting' }));
    this.running = true;
    this.deps.onChange(this.tasks, this.running);
    try {
      for (const { id } of this.tasks) {
        if (!this.cancelled.has(id)) await this.runOne(id, language);
      }
    } finally {
      this.current = '';
      this.running = false;
      this.deps.onChange(this.tasks, this.running);
    }
  }

  private async runOne(id: string, language: LinkLanguage): Promise<void> {
    const task = this.tasks.find((x) => x.id === id);
    if (!task || this.cancelled.has(id)) return;
    this.current = id;
    this.update(id, (x) => ({ ...x, stage: 'parsing_link', errorCode: undefined, result: undefined }));
    try {
      const result = await this.deps.extract({ job_id: id, url: task.url, language, force_whisper: false });
      // A result that arrives after Cancel stays hidden.
      if (this.cancelled.has(id)) this.update(id, (x) => ({ ...x, stage: 'cancelled', result: undefined }));
      else this.update(id, (x) => ({ ...x, stage: 'completed', result }));
    } catch (error) {
      const code = linkErrorCode(error);
      const stage = code === 'cancelled' || this.cancelled.has(id) ? 'cancelled' : 'failed';
      this.update(id, (x) => ({ ...x, stage, errorCode: code }));
    } finally {
      if (this.current === id) this.current = '';
    }
  }

  cancel(id: string): void {
    this.cancelled.add(id);
    this.update(id, (x) => ({ ...x, stage: 'cancelled' }));
    if (this.current === id) this.deps.cancel(id).catch(() => undefined);
  }

  /** A "link-extract-progress" payload: only the named task's stage changes. */
  progress(payload: { job_id: string; stage: string }): void {
    if (!this.tasks.some((x) => x.id === payload.job_id)) return;
    // A task already settled by its answer or by Cancel keeps its stage.
    const task = this.tasks.find((x) => x.id === payload.job_id)!;
    if (task.stage === 'cancelled' || task.stage === 'completed' || task.stage === 'failed') return;
    this.update(payload.job_id, (x) => ({ ...x, stage: payload.stage }));
  }
}
