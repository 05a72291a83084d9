// Test support: a bridge whose commands answer from a table and whose event
// subscriptions can be fed, so import runs can be followed end to end.
import { vi } from 'vitest';
import type { EventMessage, InvokeArgs, VantrelIpc } from '../shell/ipc';
import { commandTable } from './fakeShell';

type Row = (args: InvokeArgs) => unknown;

export function installEventShell(rows: Record<string, Row>) {
  const calls: { cmd: string; args: InvokeArgs }[] = [];
  const handlers = new Map<number, (message: EventMessage) => void>();
  const listening = new Map<number, { event: string; handler: number }>();
  const answer = commandTable(rows);
  let next = 1;
  const ipc: VantrelIpc = {
    platform: 'browser',
    invoke: async (cmd, args = {}) => {
      calls.push({ cmd, args });
      if (cmd === 'plugin:event|listen') {
        const id = next++;
        listening.set(id, { event: String(args.event), handler: Number(args.handler) });
        return id;
      }
      if (cmd === 'plugin:event|unlisten') {
        listening.delete(Number(args.eventId));
        return null;
      }
      return answer(cmd, args);
    },
    transformCallback: (fn) => {
      const id = next++;
      handlers.set(id, fn);
      return id;
    },
    unregisterCallback: (id) => void handlers.delete(id),
    convertFileSrc: (path) => `asset:${path}`,
  };
  vi.stubGlobal('window', { __VANTREL_IPC__: ipc });
  return {
    calls,
    names: () => calls.map((call) => call.cmd),
    /** Delivers an event to every current subscriber of its name. */
    emit(event: string, payload: unknown) {
      for (const [id, sub] of listening) if (sub.event === event) handlers.get(sub.handler)?.({ event, id, payload });
    },
    subscriberCount: () => listening.size,
  };
}

/** Lets a test hold a command's reply until it chooses to release it. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}
