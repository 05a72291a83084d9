// Why a <video> could not play, in words the user can act on. A decode or
// "source not supported" error usually means the player has no decoder for the
// file's format (the window plays through GStreamer, which needs its H.264/AAC
// plugins); a missing or unreadable file can look the same, so the page keeps its
// own text and adds this as a second line.
import { isBrowserMode, isDesktopShell } from './ipc';
import { translate } from './i18n/language';

const DECODE_ERRORS = new Set([3, 4]); // MEDIA_ERR_DECODE, MEDIA_ERR_SRC_NOT_SUPPORTED

/** What is read of the player element. */
export interface PlayerState {
  error: { code: number } | null;
  currentSrc: string;
  src: string;
}

/** The container named by the source's file suffix ("MP4"), or nothing when it has none. */
export function formatOfSource(src: string): string | null {
  let path = src;
  try {
    path = decodeURIComponent(new URL(src, 'http://page.invalid/').pathname);
  } catch {
    // Not a URL the parser takes: read the text as it stands.
  }
  const name = path.split('/').pop() ?? '';
  const dot = name.lastIndexOf('.');
  if (dot <= 0 || dot === name.length - 1) return null;
  const suffix = name.slice(dot + 1);
  return /^[A-Za-z0-9]{1,5}$/.test(suffix) ? suffix.toUpperCase() : null;
}

/**
 * The line that says which format could not be decoded, or null when the error
 * was of another kind. `format` names the media when the page knows it better
 * than the file suffix does (its own previews are H.264/AAC MP4).
 */
export function undecodableVideoHint(video: PlayerState, format?: string): string | null {
  const code = video.error?.code;
  if (code === undefined || !DECODE_ERRORS.has(code)) return null;
  const named = format ?? formatOfSource(video.currentSrc || video.src) ?? translate('player.unknownFormat');
  const key = isDesktopShell() && !isBrowserMode() ? 'player.windowCannotDecode' : 'player.browserCannotDecode';
  return translate(key, { format: named });
}

/** The page's own text, with the decoder line under it when that is the likely cause. */
export function videoLoadMessage(base: string, video: PlayerState, format?: string): string {
  const hint = undecodableVideoHint(video, format);
  return hint ? `${base}\n${hint}` : base;
}

/** The page runs in the application's own window (not a browser tab). */
export function inAppWindow(): boolean {
  return isDesktopShell() && !isBrowserMode();
}
