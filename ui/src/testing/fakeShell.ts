// Test stand-ins for what the page finds on `window`: the shell's bridge object and local storage.
import { vi } from 'vitest';
import type { InvokeArgs, VantrelIpc } from '../shell/ipc';

export type Answer = (cmd: string, args: InvokeArgs) => unknown;

export interface FakeShell {
  calls: { cmd: string; args: InvokeArgs }[];
  /** The commands called, in order. */
  names: () => string[];
  storage: MemoryStorage;
}

export class MemoryStorage {
  items = new Map<string, string>();
  failWrites = false;
  failReads = false;
  getItem(key: string): string | null {
    if (this.failReads) throw new Error('SecurityError: storage refused');
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string): void {
    if (this.failWrites) throw new Error('QuotaExceededError');
    this.items.set(key, String(value));
  }
  removeItem(key: string): void {
    this.items.delete(key);
  }
}

/**
 * Puts a window on the global object; with `answer` it carries a bridge whose invoke
 * answers through it (a thrown value or a rejected promise becomes the call's failure),
 * as the application's window carries it unless `platform` says "browser".
 */
export function installWindow(
  answer?: Answer,
  extra: Record<string, unknown> = {},
  platform: VantrelIpc['platform'] = 'window',
): FakeShell {
  const calls: FakeShell['calls'] = [];
  const storage = new MemoryStorage();
  const ipc: VantrelIpc = {
    platform,
    invoke: async (cmd, args = {}) => {
      calls.push({ cmd, args });
      return answer!(cmd, args);
    },
    transformCallback: () => 1,
    unregisterCallback: () => undefined,
    convertFileSrc: (path) => path,
  };
  vi.stubGlobal('window', {
    localStorage: storage,
    ...(answer ? { __VANTREL_IPC__: ipc } : {}),
    ...extra,
  });
  return { calls, names: () => calls.map((call) => call.cmd), storage };
}

/** Answers each command from a table; commands not in it fail with the dispatcher's text. */
export function commandTable(table: Record<string, (args: InvokeArgs) => unknown>): Answer {
  return (cmd, args) => {
    const row = table[cmd];
    if (!row) return Promise.reject(`Command ${cmd} not found`);
    return row(args);
  };
}
