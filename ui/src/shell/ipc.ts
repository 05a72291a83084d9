// The page's only road to the native side: raw shell calls, guarded command calls,
// asset URLs, file dialogs and event subscriptions.
import { translate } from './i18n/language';
import { type ChooserAnswer, type ChooserRequest, DIALOG_IN_PAGE, chooserHost } from './pathChooser';

/** Where an event subscription listens: any window, or windows with one label. */
export type ShellEventTarget = { kind: 'Any' } | { kind: 'AnyLabel'; label: string } | { kind: string; label?: string };

/** What an event handler receives. */
export interface EventMessage<T = unknown> {
  event: string;
  /** The subscription's identifier. */
  id: number;
  payload: T;
}

export type EventHandler<T = unknown> = (message: EventMessage<T>) => void;
export type UnlistenFn = () => Promise<void>;
export type InvokeArgs = Record<string, unknown>;
export type InvokeOptions = Record<string, unknown>;

/** How a browser-mode page's connection ended: another page took over, or it was lost. */
export type ConnectionEnd = 'elsewhere' | 'lost';

/** The object the desktop shell places on the window before the page script runs. */
export interface VantrelIpc {
  platform: 'window' | 'browser';
  invoke(cmd: string, args?: InvokeArgs, options?: InvokeOptions): Promise<unknown>;
  transformCallback(fn: (message: EventMessage) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
  convertFileSrc(path: string, protocol?: string): string;
  /** Browser mode: called once when the socket has closed (at once when it already has). */
  onClose?(listener: (end: ConnectionEnd) => void): void;
}

declare global {
  interface Window {
    __VANTREL_IPC__?: VantrelIpc;
  }
}


function shellBridge(): VantrelIpc | undefined {
  if (typeof window === 'undefined') return undefined;
  return window.__VANTREL_IPC__ ?? undefined;
}

function browserModeError(): Error {
  return new Error(translate('app.browserDevMode'));
}

export function isDesktopShell(): boolean {
  return shellBridge() !== undefined;
}

/** The shell serves this page over its browser-mode socket. */
export function isBrowserMode(): boolean {
  return shellBridge()?.platform === 'browser';
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  if (value === null || typeof value !== 'object') return false;
  const proto = Object.getPrototypeOf(value);
  return proto === Object.prototype || proto === null;
}

// The native side reads a missing key as "absent"; undefined must not travel as anything else.
function withoutUndefined(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(withoutUndefined);
  if (!isPlainObject(value)) return value;
  const out: Record<string, unknown> = {};
  for (const [key, item] of Object.entries(value)) {
    if (item !== undefined) out[key] = withoutUndefined(item);
  }
  // Frozen options (the dialogs') stay frozen on their way out.
  return Object.isFrozen(value) ? Object.freeze(out) : out;
}

/** Calls the shell directly; for the shell's own services, never for the app's commands. */
export function invokeRaw<T = unknown>(cmd: string, args: InvokeArgs = {}, options?: InvokeOptions): Promise<T> {
  const ipc = shellBridge();
  if (!ipc) return Promise.reject(browserModeError());
  try {
    const sent = withoutUndefined(args) as InvokeArgs;
    const reply = options === undefined ? ipc.invoke(cmd, sent) : ipc.invoke(cmd, sent, options);
    return reply as Promise<T>;
  } catch (err) {
    return Promise.reject(err);
  }
}

/** Every command wrapper goes through here; the desktop check is made on each call. */
export function invokeCommand<T = unknown>(cmd: string, args?: InvokeArgs): Promise<T> {
  if (!isDesktopShell()) return Promise.reject(browserModeError());
  return invokeRaw<T>(cmd, args ?? {});
}

export const SEAT_CLAIM = 'plugin:seat|claim';
const PAGE_ID_KEY = 'vantrel.page-id';
const TAKE_OVER_KEY = 'vantrel.take-over';

let fallbackPageId: string | null = null;

// The page's id lives in the tab's session storage, so a reload keeps its seat.
function pageId(): string {
  try {
    let id = sessionStorage.getItem(PAGE_ID_KEY);
    if (!id) {
      id = crypto.randomUUID();
      sessionStorage.setItem(PAGE_ID_KEY, id);
    }
    return id;
  } catch {
    fallbackPageId ??= crypto.randomUUID();
    return fallbackPageId;
  }
}

/**
 * Browser mode admits one page at a time, as the window is one window. Resolves whether
 * this page holds the seat; `force` takes it from the page that has it. The window always does.
 */
export async function claimSeat(force: boolean): Promise<boolean> {
  if (!isBrowserMode()) return true;
  return (await invokeRaw(SEAT_CLAIM, { force, page: pageId() })) === true;
}

/** Calls `listener` once if the browser-mode connection ends; never in the window. */
export function onConnectionEnd(listener: (end: ConnectionEnd) => void): void {
  shellBridge()?.onClose?.(listener);
}

/** Reloads the page, which then takes the seat over from the page that has it. */
export function reloadToTakeOver(): void {
  try {
    sessionStorage.setItem(TAKE_OVER_KEY, '1');
  } catch {
    // Without session storage the reloaded page asks again.
  }
  window.location.reload();
}

/** True once after reloadToTakeOver. */
export function takeOverRequested(): boolean {
  try {
    const asked = sessionStorage.getItem(TAKE_OVER_KEY) === '1';
    sessionStorage.removeItem(TAKE_OVER_KEY);
    return asked;
  } catch {
    return false;
  }
}

// An output folder that takes no file, in the Chinese or the English words of
// the native side: the folder's path, then the system's reason (which holds no bracket).
const folderNotWritable = [/^输出目录无法写入：([\s\S]+)（([^（）]+)）$/, /^Output folder cannot be written: ([\s\S]+) \(([^()]+)\)$/];

/** Whether a native text says an output folder takes no file. */
export function refusesOutputFolder(text: string): boolean {
  return folderNotWritable.some((pattern) => pattern.test(text));
}

/** A native text the page words itself, in the page's language; null for any other text. */
export function ownWordsFor(text: string): string | null {
  for (const pattern of folderNotWritable) {
    const m = pattern.exec(text);
    if (m) return translate('app.outputFolderNotWritable', { path: m[1], reason: m[2] });
  }
  return null;
}

/** A native text the page words itself, in the page's language; other texts stay as they are. */
export function localizeNativeText(text: string): string {
  return ownWordsFor(text) ?? text;
}

/** A failed call's own text: an Error's message, else the native error text itself. */
export function nativeErrorText(err: unknown): string {
  if (err instanceof Error) return err.message;
  return typeof err === 'string' ? err : String(err);
}

/** The text to show for a failed call: its own text, in the page's words where it has them. */
export function errorMessage(err: unknown): string {
  return localizeNativeText(nativeErrorText(err));
}

/** URL under which the shell's asset protocol serves a local file. */
export function toAssetUrl(path: string, protocol = 'asset'): string {
  const ipc = shellBridge();
  if (ipc) return ipc.convertFileSrc(path, protocol);
  return `${protocol}://localhost/${encodeURIComponent(path)}`;
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  multiple?: boolean;
  directory?: boolean;
  filters?: DialogFilter[];
  defaultPath?: string;
}

export interface SaveDialogOptions {
  defaultPath?: string;
  filters?: DialogFilter[];
}

// Where the shell has no native dialog to show, the page's own chooser asks, and answers as it would.
async function fileDialog(cmd: string, options: OpenDialogOptions, save: boolean): Promise<ChooserAnswer> {
  try {
    return await invokeRaw<ChooserAnswer>(cmd, { options: Object.freeze({ ...options }) });
  } catch (err) {
    if (err !== DIALOG_IN_PAGE) throw err;
    const ask = chooserHost();
    if (!ask) throw new Error(translate('pathChooser.unavailable'));
    const request: ChooserRequest = {
      save,
      multiple: !save && options.multiple === true,
      directory: !save && options.directory === true,
      filters: options.filters ?? [],
      defaultPath: options.defaultPath,
    };
    return ask(request);
  }
}

/** The chosen path, the chosen paths, or null when the user cancels. */
export function openFileDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return fileDialog('plugin:dialog|open', options, false);
}

export function saveFileDialog(options: SaveDialogOptions = {}): Promise<string | null> {
  return fileDialog('plugin:dialog|save', options, true) as Promise<string | null>;
}

function eventTarget(target?: string | ShellEventTarget): ShellEventTarget {
  if (target === undefined) return { kind: 'Any' };
  if (typeof target === 'string') return { kind: 'AnyLabel', label: target };
  return target;
}

export interface ListenOptions {
  target?: string | ShellEventTarget;
}

// Shell subscription id -> the page's callback id, so unlistening can drop the handler at once.
const callbackIds = new Map<string, number>();

function subscriptionKey(event: string, eventId: number): string {
  return `${event}\u0000${eventId}`;
}

export async function listenEvent<T = unknown>(
  event: string,
  handler: EventHandler<T>,
  options: ListenOptions = {},
): Promise<UnlistenFn> {
  const ipc = shellBridge();
  if (!ipc) throw browserModeError();
  const callbackId = ipc.transformCallback(handler as EventHandler);
  let eventId: number;
  try {
    eventId = await invokeRaw<number>('plugin:event|listen', {
      event,
      target: eventTarget(options.target),
      handler: callbackId,
    });
  } catch (err) {
    ipc.unregisterCallback(callbackId);
    throw err;
  }
  callbackIds.set(subscriptionKey(event, eventId), callbackId);
  return () => unlistenEvent(event, eventId);
}

export async function listenEventOnce<T = unknown>(
  event: string,
  handler: EventHandler<T>,
  options: ListenOptions = {},
): Promise<UnlistenFn> {
  let done = false;
  const unlisten = await listenEvent<T>(
    event,
    (message) => {
      if (done) return;
      done = true;
      // Nothing to do for the page if the shell fails to drop a subscription that already fired.
      unlistenEvent(event, message.id).catch(() => undefined);
      handler(message);
    },
    options,
  );
  return () => {
    if (done) return Promise.resolve();
    done = true;
    return unlisten();
  };
}

export async function unlistenEvent(event: string, eventId: number): Promise<void> {
  const key = subscriptionKey(event, eventId);
  const callbackId = callbackIds.get(key);
  if (callbackId !== undefined) {
    callbackIds.delete(key);
    shellBridge()?.unregisterCallback(callbackId);
  }
  await invokeRaw('plugin:event|unlisten', { event, eventId });
}

// Sending events from the page: the shell delivers them to the page's own subscriptions
// (emitEventTo only to those on any window or on the target's label). No page sends one yet.
export async function emitEvent(event: string, payload?: unknown): Promise<void> {
  await invokeRaw('plugin:event|emit', { event, payload });
}

export async function emitEventTo(target: string | ShellEventTarget, event: string, payload?: unknown): Promise<void> {
  await invokeRaw('plugin:event|emit_to', { target: eventTarget(target), event, payload });
}

/** Current time as ISO 8601 UTC with milliseconds and "Z". */
export function nowIso(): string {
  return new Date().toISOString();
}

/**
 * Runs one job that reports progress on a shared event. The native side sends every
 * progress message to every listener, so each job hears only those whose `idKey` field
 * holds its id: `jobId` when the caller made one for its request, else one generated here.
 * Without a progress callback nothing is subscribed and run gets the caller's id, or none.
 */
export async function withProgressEvents<P, T>(
  event: string,
  idKey: string,
  onPayload: ((payload: P) => void) | undefined,
  run: (progressId?: string) => Promise<T>,
  jobId?: string,
): Promise<T> {
  if (!onPayload) return run(jobId);
  const progressId = jobId ?? crypto.randomUUID();
  // Subscribed before the command goes out, so no early message is lost.
  const unlisten = await listenEvent<P>(event, (message) => {
    const payload = message.payload as Record<string, unknown> | null;
    if (payload !== null && typeof payload === 'object' && payload[idKey] === progressId) {
      onPayload(message.payload);
    }
  });
  try {
    return await run(progressId);
  } finally {
    // A refused unsubscribe must not turn the job's own outcome into a failure.
    await unlisten().catch(() => undefined);
  }
}

export interface ImportProgress {
  completed: number;
  total: number;
  currentFile: string;
}

interface ImportProgressPayload {
  request_id: string;
  completed: number;
  total: number;
  current_file: string;
}

/** Progress of the material imports and of the probes that share "material-import-progress". */
export function trackImportProgress<T>(
  onProgress: ((progress: ImportProgress) => void) | undefined,
  run: (progressId?: string) => Promise<T>,
): Promise<T> {
  const forward =
    onProgress &&
    ((payload: ImportProgressPayload) =>
      onProgress({ completed: payload.completed, total: payload.total, currentFile: payload.current_file }));
  return withProgressEvents('material-import-progress', 'request_id', forward, run);
}
