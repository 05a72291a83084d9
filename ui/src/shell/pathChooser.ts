// The page's own path chooser, which stands in for the native file dialog where the shell has
// none to show (browser mode without a display): what it is asked, the folder listing it shows,
// and how the typed paths become the dialog's answer (the chosen paths, or null on cancel).
import type { TextKey, TextValues } from './i18n/language';

/** The shell's answer to a dialog call when the page is to ask for the paths itself. */
export const DIALOG_IN_PAGE = 'no native file dialog: the page asks for the paths';
export const LIST_FOLDER_CALL = 'plugin:dialog|list';

export interface ChooserFilter {
  name: string;
  extensions: string[];
}

export interface ChooserRequest {
  save: boolean;
  multiple: boolean;
  directory: boolean;
  filters: ChooserFilter[];
  defaultPath?: string;
}

export type ChooserAnswer = string | string[] | null;

export interface FolderEntry {
  name: string;
  kind: 'folder' | 'file';
}

/** A folder as the shell lists it: its resolved path and the entries the dialog shows. */
export interface FolderListing {
  path: string;
  entries: FolderEntry[];
}

/** Lists a folder (absent: the home folder) for a dialog of these options. */
export type ListFolder = (
  path: string | undefined,
  options: Pick<ChooserRequest, 'directory' | 'filters'>,
) => Promise<FolderListing>;

type Host = (request: ChooserRequest) => Promise<ChooserAnswer>;
let host: Host | null = null;

/** The mounted chooser registers itself here; null when it goes. */
export function setChooserHost(next: Host | null): void {
  host = next;
}

export function chooserHost(): Host | null {
  return host;
}

/** Collapses "//", "." and ".." of an absolute path; no trailing slash but for the root. */
export function normalisePath(path: string): string {
  const parts: string[] = [];
  for (const part of path.split('/')) {
    if (part === '' || part === '.') continue;
    if (part === '..') parts.pop();
    else parts.push(part);
  }
  return `/${parts.join('/')}`;
}

export function joinPath(folder: string, name: string): string {
  return normalisePath(name.startsWith('/') ? name : `${folder}/${name}`);
}

export function parentFolder(path: string): string {
  const normal = normalisePath(path);
  const cut = normal.lastIndexOf('/');
  return cut <= 0 ? '/' : normal.slice(0, cut);
}

export function baseName(path: string): string {
  const normal = normalisePath(path);
  return normal.slice(normal.lastIndexOf('/') + 1);
}

/** The field's paths, one per line, a name alone taken in the folder shown. */
export function typedPaths(text: string, folder: string): string[] {
  return text
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => line !== '')
    .map((line) => joinPath(folder, line));
}

/** The field's text once `path` is picked from the listing: toggled in a multiple choice, else alone. */
export function pickEntry(text: string, path: string, multiple: boolean): string {
  if (!multiple) return path;
  const lines = text.split(/\r?\n/).filter((line) => line.trim() !== '');
  if (lines.includes(path)) return lines.filter((line) => line !== path).join('\n');
  return [...lines, path].join('\n');
}

export type ChoiceOutcome =
  | { kind: 'answer'; answer: ChooserAnswer }
  | { kind: 'enter'; folder: string }
  | { kind: 'replace'; path: string }
  | { kind: 'error'; key: TextKey; values?: TextValues };

const problem = (key: TextKey, path?: string): ChoiceOutcome => ({
  kind: 'error',
  key,
  values: path === undefined ? undefined : { path },
});

/**
 * What confirming the field gives, as the native dialog would answer: the chosen files or folders,
 * a folder to go into (a typed folder where files are asked for), a file to replace once the user
 * agrees (`replaceAgreed` names the one agreed to), or a problem to show.
 */
export async function resolveChoice(
  request: ChooserRequest,
  folder: string,
  text: string,
  list: ListFolder,
  replaceAgreed: string | null = null,
): Promise<ChoiceOutcome> {
  const paths = typedPaths(text, folder);
  if (paths.length > 1 && (request.save || !request.multiple)) return problem('pathChooser.oneOnly');
  const listings = new Map<string, Promise<FolderListing | null>>();
  // `every`: all files, whatever the filters (a save must see any file it would replace).
  const listed = (path: string, every = false) => {
    const key = `${every ? 'every' : 'shown'}\u0000${path}`;
    let found = listings.get(key);
    if (!found) {
      found = list(path, every ? { directory: false, filters: [] } : request).catch(() => null);
      listings.set(key, found);
    }
    return found;
  };
  const entryOf = async (path: string, every = false) =>
    (await listed(parentFolder(path), every))?.entries.find((e) => e.name === baseName(path));

  if (request.directory) {
    const chosen = paths.length === 0 ? [folder] : paths;
    for (const path of chosen) if (!(await listed(path))) return problem('pathChooser.notFolder', path);
    return { kind: 'answer', answer: request.multiple ? chosen : chosen[0] };
  }
  if (request.save) {
    if (paths.length === 0 || paths[0] === '/') return problem('pathChooser.nameNeeded');
    const path = paths[0];
    if (!(await listed(parentFolder(path), true))) return problem('pathChooser.notFolder', parentFolder(path));
    const entry = await entryOf(path, true);
    if (entry?.kind === 'folder') return { kind: 'enter', folder: path };
    if (entry && replaceAgreed !== path) return { kind: 'replace', path };
    return { kind: 'answer', answer: path };
  }
  if (paths.length === 0) return problem('pathChooser.chooseFile');
  if (paths.length === 1) {
    if (paths[0] === '/') return { kind: 'enter', folder: '/' };
    if ((await entryOf(paths[0]))?.kind === 'folder') return { kind: 'enter', folder: paths[0] };
  }
  for (const path of paths) {
    const entry = await entryOf(path);
    if (entry?.kind === 'folder') return problem('pathChooser.isFolder', path);
    if (!entry) return problem('pathChooser.notAdmitted', path);
  }
  return { kind: 'answer', answer: request.multiple ? paths : paths[0] };
}

/** Where the chooser opens (null: where it was last, else the home folder), and what its field holds at first. */
export function startingPoint(request: ChooserRequest, lastFolder: string | null): { folder: string | null; text: string } {
  const given = request.defaultPath?.trim() ?? '';
  if (given.startsWith('/')) {
    // A proposed file (a save's name) opens in its folder with its name typed; a folder opens as itself.
    return request.save ? { folder: parentFolder(given), text: baseName(given) } : { folder: normalisePath(given), text: '' };
  }
  return { folder: lastFolder, text: request.save ? given : '' };
}
