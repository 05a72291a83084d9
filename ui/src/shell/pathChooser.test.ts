import { afterEach, describe, expect, it, vi } from 'vitest';
import { setCurrentLanguage } from './i18n/language';
import { openFileDialog, saveFileDialog, type VantrelIpc } from './ipc';
import {
  type ChooserRequest,
  DIALOG_IN_PAGE,
  type FolderEntry,
  type ListFolder,
  pickEntry,
  resolveChoice,
  setChooserHost,
  startingPoint,
  typedPaths,
} from './pathChooser';

// A small disk: each folder's entries as the shell would list them for the given filters.
const disk: Record<string, FolderEntry[]> = {
  '/': [{ name: 'media', kind: 'folder' }],
  '/media': [
    { name: 'clips', kind: 'folder' },
    { name: 'a.mp4', kind: 'file' },
    { name: 'b.MOV', kind: 'file' },
    { name: 'song.mp3', kind: 'file' },
    { name: 'Project.mixconfig', kind: 'file' },
  ],
  '/media/clips': [{ name: 'c.mp4', kind: 'file' }],
};
const admits = (name: string, options: Pick<ChooserRequest, 'directory' | 'filters'>) =>
  !options.directory &&
  (options.filters.length === 0 ||
    options.filters.some((f) => f.extensions.some((e) => e === '*' || name.toLowerCase().endsWith(`.${e.toLowerCase()}`))));
const list: ListFolder = async (path, options) => {
  const entries = disk[path ?? '/media'];
  if (!entries) throw `cannot list the folder ${path}: No such file or directory`;
  return { path: path ?? '/media', entries: entries.filter((e) => e.kind === 'folder' || admits(e.name, options)) };
};

const video = { name: 'Video', extensions: ['mp4', 'mov'] };
const files = (multiple: boolean): ChooserRequest => ({ save: false, multiple, directory: false, filters: [video] });
const folderPick: ChooserRequest = { save: false, multiple: false, directory: true, filters: [] };
const save: ChooserRequest = { save: true, multiple: false, directory: false, filters: [{ name: 'Config', extensions: ['mixconfig'] }] };

describe('the chooser answers as the native dialog would', () => {
  it.each([
    ['several files, by name and by path', files(true), 'a.mp4\n/media/clips/c.mp4\n', { kind: 'answer', answer: ['/media/a.mp4', '/media/clips/c.mp4'] }],
    ['one file of a multiple choice is still a list', files(true), 'b.MOV', { kind: 'answer', answer: ['/media/b.MOV'] }],
    ['one file', files(false), '  ./clips/../a.mp4 ', { kind: 'answer', answer: '/media/a.mp4' }],
    ['two where one is asked', files(false), 'a.mp4\nb.MOV', { kind: 'error', key: 'pathChooser.oneOnly' }],
    ['a file the filters refuse', files(true), 'a.mp4\nsong.mp3', { kind: 'error', key: 'pathChooser.notAdmitted', values: { path: '/media/song.mp3' } }],
    ['a file that is not there', files(false), '/media/gone.mp4', { kind: 'error', key: 'pathChooser.notAdmitted', values: { path: '/media/gone.mp4' } }],
    ['a folder in a list of files', files(true), 'a.mp4\nclips', { kind: 'error', key: 'pathChooser.isFolder', values: { path: '/media/clips' } }],
    ['a folder typed alone is gone into', files(true), 'clips', { kind: 'enter', folder: '/media/clips' }],
    ['the root typed alone', files(false), '/', { kind: 'enter', folder: '/' }],
    ['nothing typed', files(true), ' \n', { kind: 'error', key: 'pathChooser.chooseFile' }],
    ['a folder: the one shown', folderPick, '', { kind: 'answer', answer: '/media' }],
    ['a folder: the one typed', folderPick, 'clips', { kind: 'answer', answer: '/media/clips' }],
    ['a folder that is not there', folderPick, '/nowhere', { kind: 'error', key: 'pathChooser.notFolder', values: { path: '/nowhere' } }],
    ['a save of a new name', save, 'New.mixconfig', { kind: 'answer', answer: '/media/New.mixconfig' }],
    ['a save over a file asks first', save, 'Project.mixconfig', { kind: 'replace', path: '/media/Project.mixconfig' }],
    ['a save over a file the filters hide asks too', save, 'a.mp4', { kind: 'replace', path: '/media/a.mp4' }],
    ['a save into a missing folder', save, '/media/gone/x.mixconfig', { kind: 'error', key: 'pathChooser.notFolder', values: { path: '/media/gone' } }],
    ['a save onto a folder goes into it', save, 'clips', { kind: 'enter', folder: '/media/clips' }],
    ['a save without a name', save, '', { kind: 'error', key: 'pathChooser.nameNeeded' }],
  ])('%s', async (_name, request, text, want) => {
    await expect(resolveChoice(request, '/media', text, list)).resolves.toEqual(want);
  });

  it('replaces the file once the user agreed to that one', async () => {
    await expect(resolveChoice(save, '/media', 'Project.mixconfig', list, '/media/Project.mixconfig')).resolves.toEqual({
      kind: 'answer',
      answer: '/media/Project.mixconfig',
    });
  });

  it('toggles picked entries in a multiple choice and replaces the one of a single choice', () => {
    expect(pickEntry('', '/m/a.mp4', true)).toBe('/m/a.mp4');
    expect(pickEntry('/m/a.mp4', '/m/b.mp4', true)).toBe('/m/a.mp4\n/m/b.mp4');
    expect(pickEntry('/m/a.mp4\n/m/b.mp4\n', '/m/a.mp4', true)).toBe('/m/b.mp4');
    expect(pickEntry('/m/a.mp4', '/m/b.mp4', false)).toBe('/m/b.mp4');
    expect(typedPaths('a b.mp4\r\n/x//y/./z.mp4', '/m')).toEqual(['/m/a b.mp4', '/x/y/z.mp4']);
  });

  it('opens where the proposed path says, else where it was last', () => {
    expect(startingPoint({ ...save, defaultPath: 'Project.mixconfig' }, '/last')).toEqual({ folder: '/last', text: 'Project.mixconfig' });
    expect(startingPoint({ ...save, defaultPath: '/out/P.mixconfig' }, '/last')).toEqual({ folder: '/out', text: 'P.mixconfig' });
    expect(startingPoint({ ...folderPick, defaultPath: '/out/' }, null)).toEqual({ folder: '/out', text: '' });
    expect(startingPoint(files(true), null)).toEqual({ folder: null, text: '' });
  });
});

describe('the file dialog wrapper', () => {
  afterEach(() => {
    setChooserHost(null);
    setCurrentLanguage('zh-CN');
    vi.unstubAllGlobals();
  });

  function shellAnswering(answer: () => Promise<unknown>) {
    const ipc = { platform: 'browser', invoke: answer } as unknown as VantrelIpc;
    vi.stubGlobal('window', { __VANTREL_IPC__: ipc });
  }

  it('asks the page chooser only where the shell has no dialog, and answers what it answers', async () => {
    const asked: ChooserRequest[] = [];
    setChooserHost(async (request) => {
      asked.push(request);
      return request.save ? '/out/P.mixconfig' : null;
    });
    shellAnswering(() => Promise.reject(DIALOG_IN_PAGE));
    await expect(openFileDialog({ multiple: true, filters: [video] })).resolves.toBeNull();
    await expect(saveFileDialog({ defaultPath: 'P.mixconfig' })).resolves.toBe('/out/P.mixconfig');
    expect(asked).toEqual([
      { save: false, multiple: true, directory: false, filters: [video], defaultPath: undefined },
      { save: true, multiple: false, directory: false, filters: [], defaultPath: 'P.mixconfig' },
    ]);

    // A native answer or another failure never reaches the chooser.
    shellAnswering(() => Promise.resolve(['/a.mp4']));
    await expect(openFileDialog({ multiple: true })).resolves.toEqual(['/a.mp4']);
    shellAnswering(() => Promise.reject('cannot open a file dialog: the display can\'t be opened'));
    await expect(openFileDialog()).rejects.toBe('cannot open a file dialog: the display can\'t be opened');
    expect(asked).toHaveLength(2);
  });

  it('says so in the page language when no chooser is mounted', async () => {
    setCurrentLanguage('en-US');
    shellAnswering(() => Promise.reject(DIALOG_IN_PAGE));
    await expect(openFileDialog()).rejects.toThrow('No file dialog can be shown here');
  });
});
