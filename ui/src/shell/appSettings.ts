// The shell services behind the settings popover and the support dialog.
import { invokeRaw } from './ipc';
import type { Translate } from './i18n/language';

/** The version the page was built with (the application's), shown until the application answers. */
export const PAGE_VERSION_FALLBACK = __VANTREL_VERSION__;

/**
 * Whether the page is shown in the application's own window. Served to a browser tab
 * (the bridge says "browser"), there is no window to move, close or start with the system.
 */
export function runsInWindow(): boolean {
  return typeof window !== 'undefined' && window.__VANTREL_IPC__?.platform === 'window';
}

export function isAutostartEnabled(): Promise<boolean> {
  if (!runsInWindow()) return Promise.resolve(false);
  return invokeRaw<boolean>('plugin:autostart|is_enabled').then((answer) => answer === true);
}

export async function setAutostartEnabled(enabled: boolean): Promise<void> {
  if (!runsInWindow()) return;
  await invokeRaw(enabled ? 'plugin:autostart|enable' : 'plugin:autostart|disable');
}

export function applicationVersion(): Promise<string> {
  return invokeRaw<string>('plugin:app|version').then(
    (version) => (typeof version === 'string' && version ? version : PAGE_VERSION_FALLBACK),
    () => PAGE_VERSION_FALLBACK,
  );
}

export interface SupportContact {
  qqGroupName: string;
  qqGroupNumber: string;
  qqGroupJoinUrl: string;
}

/** Values of the build; both empty still gives a working dialog. An empty
 *  name shows the group's name in the page's language. */
export const supportContact: SupportContact = {
  qqGroupName: import.meta.env.VITE_SUPPORT_GROUP_NAME ?? '',
  qqGroupNumber: import.meta.env.VITE_SUPPORT_GROUP_NUMBER ?? '',
  qqGroupJoinUrl: import.meta.env.VITE_SUPPORT_GROUP_JOIN_URL ?? '',
};

export function copyTextFallback(text: string): void {
  const area = document.createElement('textarea');
  area.value = text;
  area.readOnly = true;
  area.setAttribute('aria-hidden', 'true');
  Object.assign(area.style, { position: 'fixed', top: '0', left: '0', opacity: '0', pointerEvents: 'none' });
  document.body.appendChild(area);
  let copied = false;
  try {
    area.select();
    copied = document.execCommand('copy');
  } finally {
    area.remove();
  }
  if (!copied) throw new Error('clipboard unavailable');
}

export interface Notices {
  success: (text: string) => void;
  warning: (text: string) => void;
  error: (text: string) => void;
}

/** The clipboard interface when the page has one, else the hidden-field copy. */
export async function writeClipboardText(text: string): Promise<void> {
  if (typeof navigator !== 'undefined' && typeof navigator.clipboard?.writeText === 'function') {
    await navigator.clipboard.writeText(text);
  } else {
    copyTextFallback(text);
  }
}

/** Copies the group number; false when there is none or both ways of copying failed. */
export async function copyGroupNumber(contact: SupportContact, t: Translate, notices: Notices): Promise<boolean> {
  const number = contact.qqGroupNumber.trim();
  if (!number) {
    notices.warning(t('support.groupUnavailable'));
    return false;
  }
  try {
    await writeClipboardText(number);
  } catch {
    try {
      copyTextFallback(number);
    } catch {
      notices.error(t('support.copyFailed', { number }));
      return false;
    }
  }
  return true;
}

export async function copyNumberAction(contact: SupportContact, t: Translate, notices: Notices): Promise<void> {
  if (await copyGroupNumber(contact, t, notices)) {
    notices.success(t('support.copied', { number: contact.qqGroupNumber.trim() }));
  }
}

export async function joinGroupAction(contact: SupportContact, t: Translate, notices: Notices): Promise<void> {
  const link = contact.qqGroupJoinUrl.trim();
  if (!link) {
    if (await copyGroupNumber(contact, t, notices)) notices.success(t('support.copiedJoinHint'));
    return;
  }
  try {
    const url = new URL(link);
    if (url.protocol !== 'https:' && url.protocol !== 'http:') throw new Error(t('support.unsupportedLink'));
    await invokeRaw('plugin:shell|open', { path: url.toString() });
  } catch (err) {
    notices.error(err instanceof Error ? err.message : t('support.openFailed'));
  }
}
