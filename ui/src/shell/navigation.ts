// Page keys, menu groups and the side navigation's open and selected entries.

export const menuGroupKeys = ['aiMixMenu', 'batchMixMenu', 'fixedAudioMixMenu', 'beatMixMenu'] as const;
export type MenuGroupKey = (typeof menuGroupKeys)[number];

/** Where a page stands in the navigation: in a menu group or in the Video Tools family. */
interface PagePlace {
  group?: MenuGroupKey;
  videoTool?: true;
}

// The one table of the pages, in the menu's order; every list below is read from it.
const PAGES = {
  editor: { group: 'aiMixMenu' },
  plans: { group: 'aiMixMenu' },
  jobs: { group: 'aiMixMenu' },
  videoTools: { videoTool: true },
  gif: { videoTool: true },
  videoToAudio: { videoTool: true },
  watermark: { videoTool: true },
  copyExtract: { videoTool: true },
  compressConvert: { videoTool: true },
  materialSplit: { group: 'batchMixMenu' },
  materialRemix: { group: 'batchMixMenu' },
  fixedAudioEditor: { group: 'fixedAudioMixMenu' },
  fixedAudioTasks: { group: 'fixedAudioMixMenu' },
  beatMixEditor: { group: 'beatMixMenu' },
  beatMixTasks: { group: 'beatMixMenu' },
} as const satisfies Record<string, PagePlace>;

export type PageKey = keyof typeof PAGES;

const place = (page: PageKey): PagePlace => PAGES[page];

export const PAGE_KEYS = Object.keys(PAGES) as readonly PageKey[];

/** The page keys the side menu may select: every one. */
export const navigablePages: readonly PageKey[] = PAGE_KEYS;

export const videoToolPages: readonly PageKey[] = PAGE_KEYS.filter((page) => place(page).videoTool);

export const pageMenuGroup: Partial<Record<PageKey, MenuGroupKey>> = Object.fromEntries(
  PAGE_KEYS.flatMap((page) => {
    const group = place(page).group;
    return group ? [[page, group]] : [];
  }),
);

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
