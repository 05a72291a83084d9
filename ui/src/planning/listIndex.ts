// Lists of the project by id, made once per list: the store replaces a list on every edit of
// it and never changes one in place, so an index holds while its list stands.
const byIdLast = new WeakMap<readonly { id: string }[], Map<string, unknown>>();
const byIdFirst = new WeakMap<readonly { id: string }[], Map<string, unknown>>();

/** The records by id, the last of an id winning. */
export function indexLast<T extends { id: string }>(list: readonly T[]): Map<string, T> {
  let index = byIdLast.get(list) as Map<string, T> | undefined;
  if (!index) {
    index = new Map(list.map((item) => [item.id, item]));
    byIdLast.set(list, index);
  }
  return index;
}

/** The records by id, the first of an id winning. */
export function indexFirst<T extends { id: string }>(list: readonly T[]): Map<string, T> {
  let index = byIdFirst.get(list) as Map<string, T> | undefined;
  if (!index) {
    index = new Map();
    for (const item of list) if (!index.has(item.id)) index.set(item.id, item);
    byIdFirst.set(list, index);
  }
  return index;
}

