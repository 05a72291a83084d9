// Page keys, menu groups and the side navigation's open and selected entries.

export const PAGE_KEYS = [
  'editor',
  'plans',
  'jobs',
  'videoTools',
  'gif',
  'videoToAudio',
  'compressConvert',
  'watermark',
  'copyExtract',
  'materialSplit',
  'materialRemix',
  'fixedAudioEditor',
  'fixedAudioTasks',
  'beatMixEditor',
  'beatMixTasks',
] as const;
export type PageKey = (typeof PAGE_KEYS)[number];

export const menuGroupKeys = ['aiMixMenu', 'batchMixMenu', 'fixedAudioMixMenu', 'beatMixMenu'] as const;
export type MenuGroupKey = (typeof menuGroupKeys)[number];

export const navigablePages: readonly PageKey[] = [
  'editor',
  'plans',
  'jobs',
  'videoTools',
  'gif',
  'videoToAudio',
  'watermark',
  'copyExtract',
  'compressConvert',
  'materialSplit',
  'materialRemix',
  'fixedAudioEditor',
  'fixedAudioTasks',
  'beatMixEditor',
  'beatMixTasks',
];

export const videoToolPages: readonly PageKey[] = [
  'videoTools',
  'gif',
  'videoToAudio',
  'watermark',
  'copyExtract',
  'compressConvert',
];

export const pageMenuGroup: Partial<Record<PageKey, MenuGroupKey>> = {
  editor: 'aiMixMenu',
  plans: 'aiMixMenu',
  jobs: 'aiMixMenu',
  materialSplit: 'batchMixMenu',
  materialRemix: 'batchMixMenu',
  fixedAudioEditor: 'fixedAudioMixMenu',
  fixedAudioTasks: 'fixedAudioMixMenu',
  beatMixEditor: 'beatMixMenu',
  beatMixTasks: 'beatMixMenu',
};

export function isMenuGroupKey(key: string): key is MenuGroupKey {
  return (menuGroupKeys as readonly string[]).includes(key);
}

export function isNavigablePage(key: string): key is PageKey {
  return (navigablePages as readonly string[]).includes(key);
}

function groupOf(page: string): MenuGroupKey | undefined {
  return pageMenuGroup[page as PageKey];
}

export function selectedMenuKey(activePage: string): string {
  return (videoToolPages as readonly string[]).includes(activePage) ? 'videoTools' : activePage;
}

export function initialOpenGroups(activePage: string): MenuGroupKey[] {
  const group = groupOf(activePage);
  return group ? [group] : [];
}

/** The open groups after the active page changed: a video tool closes all, a grouped page opens its own. */
export function openGroupsForPage(open: readonly MenuGroupKey[], activePage: string): MenuGroupKey[] {
  if ((videoToolPages as readonly string[]).includes(activePage)) return [];
  const group = groupOf(activePage);
  if (!group || open.includes(group)) return [...open];
  return [...open, group];
}

/** What the user opened or closed by hand, without anything that is not a group. */
export function userOpenGroups(keys: readonly string[]): MenuGroupKey[] {
  return keys.filter(isMenuGroupKey);
}

export const SIDE_NAV_WIDTH = { wide: 220, narrow: 180 } as const;

export function sideNavWidth(language: string): number {
  return language === 'en-US' ? SIDE_NAV_WIDTH.wide : SIDE_NAV_WIDTH.narrow;
}
