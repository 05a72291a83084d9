import { describe, expect, it } from 'vitest';
import {
  PAGE_KEYS,
  initialOpenGroups,
  isNavigablePage,
  menuGroupKeys,
  navigablePages,
  openGroupsForPage,
  selectedMenuKey,
  sideNavWidth,
  userOpenGroups,
} from './navigation';

describe('navigation', () => {
  it('lets the menu reach exactly the fifteen page keys, never a group', () => {
    expect(navigablePages).toHaveLength(15);
    expect([...navigablePages].sort()).toEqual([...PAGE_KEYS].sort());
    for (const group of menuGroupKeys) expect(isNavigablePage(group)).toBe(false);
    expect(isNavigablePage('settings')).toBe(false);
  });

  it.each([
    ['editor', 'editor'],
    ['gif', 'videoTools'],
    ['copyExtract', 'videoTools'],
    ['videoTools', 'videoTools'],
    ['beatMixTasks', 'beatMixTasks'],
  ])('page %s selects %s', (page, selected) => {
    expect(selectedMenuKey(page)).toBe(selected);
  });

  it('opens the group of the first page', () => {
    expect(initialOpenGroups('editor')).toEqual(['aiMixMenu']);
    expect(initialOpenGroups('videoTools')).toEqual([]);
  });

  it.each<[string, string[], string, string[]]>([
    ['a video tool closes every group', ['aiMixMenu', 'batchMixMenu'], 'gif', []],
    ['a grouped page adds its group and keeps those opened by hand', ['batchMixMenu'], 'jobs', ['batchMixMenu', 'aiMixMenu']],
    ['an open group is not added twice', ['aiMixMenu'], 'plans', ['aiMixMenu']],
    ['a key without a group leaves the groups alone', ['beatMixMenu'], 'nowhere', ['beatMixMenu']],
  ])('%s', (_name, open, page, expected) => {
    expect(openGroupsForPage(open as never, page)).toEqual(expected);
  });

  it('keeps only group keys from what the user opened', () => {
    expect(userOpenGroups(['aiMixMenu', 'editor', 'beatMixMenu', 'rc-menu-more'])).toEqual(['aiMixMenu', 'beatMixMenu']);
  });

  it('widens for English only', () => {
    expect([sideNavWidth('zh-CN'), sideNavWidth('zh-TW'), sideNavWidth('en-US')]).toEqual([180, 180, 220]);
  });
});
