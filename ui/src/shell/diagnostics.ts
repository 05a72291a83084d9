// The page's own failures go to the native crash log: captured, redacted, parked in
// local storage until the native side confirms the write, and sent again at the next start.
import { invokeCommand, isDesktopShell } from './ipc';
import type { Translate } from './i18n/language';

export const PENDING_DIAGNOSTIC_KEY = 'vantrel.pending-diagnostic.v1';
export const REDACTED_LINE = '[redacted sensitive line]';
const MAX_DIAGNOSTIC_CODE_POINTS = 24_000;
const MAX_SEEN_SIGNATURES = 50;
const SENSITIVE_WORD = /password|token|cookie|authorization/i;

export type DiagnosticEventType = 'renderer_error' | 'unhandled_rejection' | 'react_error_boundary';

export interface DiagnosticEvent {
  event_type: string;
  message: string;
  stack: string | null;
  current_page: string | null;
  task_status: string | null;
  signal: string | null;
}

export interface DiagnosticContext {
  currentPage?: string;
  taskStatus?: string;
}

function firstCodePoints(text: string, limit: number): string {
  // Fast path: a text of at most `limit` code units has at most `limit` code points.
  if (text.length <= limit) return text;
  let out = '';
  let count = 0;
  for (const point of text) {
    if (count === limit) break;
    out += point;
    count += 1;
  }
  return out;
}

/** The native crash log's rule: cut to 24,000 characters, then hide every line with a secret-looking word. */
export function redactDiagnosticText(text: string): string {
  const kept = firstCodePoints(text, MAX_DIAGNOSTIC_CODE_POINTS);
  const lines = kept.split(/\r?\n/);
  // A final line feed ends the last line; it starts no empty one (as in the native log).
  if (kept.endsWith('\n')) lines.pop();
  return lines.map((line) => (SENSITIVE_WORD.test(line) ? REDACTED_LINE : line)).join('\n');
}

function redactOptional(value: string | null | undefined): string | null {
  return typeof value === 'string' && value !== '' ? redactDiagnosticText(value) : null;
}

export function redactDiagnosticEvent<E extends DiagnosticEvent>(event: E): E {
  return {
    ...event,
    event_type: redactDiagnosticText(event.event_type),
    message: redactDiagnosticText(event.message),
    stack: redactOptional(event.stack),
    current_page: redactOptional(event.current_page),
    task_status: redactOptional(event.task_status),
    signal: redactOptional(event.signal),
  };
}

function storage(): Storage | null {
  try {
    return typeof window === 'undefined' ? null : window.localStorage;
  } catch {
    return null;
  }
}

function readSlot(): string | null {
  return storage()?.getItem(PENDING_DIAGNOSTIC_KEY) ?? null;
}

function park(text: string): void {
  try {
    storage()?.setItem(PENDING_DIAGNOSTIC_KEY, text);
  } catch {
    // Without the parking the event is still sent.
  }
}

/** Clears the slot only while it still holds this very record; a later report may have replaced it. */
function unparkIfStill(text: string): void {
  try {
    const slot = storage();
    if (slot && slot.getItem(PENDING_DIAGNOSTIC_KEY) === text) slot.removeItem(PENDING_DIAGNOSTIC_KEY);
  } catch {
    // the next start sends it once more
  }
}

async function sendParked(event: unknown, text: string): Promise<void> {
  try {
    await invokeCommand('write_renderer_diagnostic', { event });
  } catch {
    return;
  }
  unparkIfStill(text);
}

/** Never fails: a refused write leaves the record parked for the next start. */
export async function reportDiagnostic(event: DiagnosticEvent): Promise<void> {
  if (!isDesktopShell()) return;
  const copy = redactDiagnosticEvent(event);
  const text = JSON.stringify(copy);
  park(text);
  await sendParked(copy, text);
}

export async function flushPendingDiagnostic(): Promise<void> {
  if (!isDesktopShell()) return;
  let text: string | null;
  let record: unknown;
  try {
    text = readSlot();
    if (text === null) return;
    record = JSON.parse(text);
  } catch {
    return;
  }
  // It was redacted when it was parked.
  await sendParked(record, text);
}

function firstLine(text: string | null): string {
  return text === null ? '' : text.split('\n')[0];
}

function stackOf(value: unknown): string | null {
  if (value instanceof Error) return value.stack ?? null;
  return null;
}

export interface DiagnosticCapture {
  onError: (event: Pick<ErrorEvent, 'message' | 'error'>) => void;
  onRejection: (event: Pick<PromiseRejectionEvent, 'reason'>) => void;
}

/** Window errors and unhandled rejections, each distinct one sent once per page life (up to 50 remembered). */
export function createDiagnosticCapture(context: () => DiagnosticContext): DiagnosticCapture {
  const seen = new Set<string>();
  const capture = (eventType: DiagnosticEventType, message: string, stack: string | null) => {
    const signature = `${eventType}:${message}:${firstLine(stack)}`;
    if (seen.has(signature)) return;
    if (seen.size >= MAX_SEEN_SIGNATURES) seen.clear();
    seen.add(signature);
    const { currentPage, taskStatus } = context();
    void reportDiagnostic({
      event_type: eventType,
      message,
      stack,
      current_page: currentPage ?? null,
      task_status: taskStatus ?? null,
      signal: null,
    });
  };
  return {
    onError: (event) => capture('renderer_error', event.message || 'Renderer error', stackOf(event.error)),
    onRejection: ({ reason }) => {
      if (reason instanceof Error) capture('unhandled_rejection', reason.message, reason.stack ?? null);
      else capture('unhandled_rejection', String(reason), null);
    },
  };
}

export function installDiagnostics(context: () => DiagnosticContext): () => void {
  void flushPendingDiagnostic();
  const { onError, onRejection } = createDiagnosticCapture(context);
  const errorListener = (event: ErrorEvent) => onError(event);
  const rejectionListener = (event: PromiseRejectionEvent) => onRejection(event);
  window.addEventListener('error', errorListener);
  window.addEventListener('unhandledrejection', rejectionListener);
  return () => {
    window.removeEventListener('error', errorListener);
    window.removeEventListener('unhandledrejection', rejectionListener);
  };
}

/** The error boundary's report: sent outside the seen-set check, without page or task context. */
export function reportBoundaryError(error: unknown, componentStack: string): Promise<void> {
  const message = error instanceof Error ? error.message : String(error);
  const stack = `${error instanceof Error ? (error.stack ?? '') : ''}\n${componentStack}`;
  return reportDiagnostic({
    event_type: 'react_error_boundary',
    message,
    stack,
    current_page: null,
    task_status: null,
    signal: null,
  });
}

export function openLogDirectory(): Promise<void> {
  if (!isDesktopShell()) return Promise.resolve();
  return invokeCommand<null>('open_log_directory').then(() => undefined);
}

export interface DiagnosticTextParts {
  time: string;
  message: string;
  stack: string;
  componentStack: string;
}

/** The error page's diagnostic text: its lines without the empty ones. */
export function diagnosticText(
  t: Translate,
  parts: DiagnosticTextParts,
): string {
  return [
    t('stability.diagnosticTime', { value: parts.time }),
    t('stability.diagnosticError', { value: parts.message || t('stability.unknown') }),
    parts.stack,
    parts.componentStack,
  ]
    .filter((line) => line.trim() !== '')
    .join('\n');
}
