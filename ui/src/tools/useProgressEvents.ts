// A progress event heard for as long as a page is mounted, for the pages that follow every job
// they start on one subscription; each payload's job is told apart by the page itself.
import { useEffect } from 'react';
import { type UnlistenFn, listenEvent } from '../shell/ipc';

/** `onPayload` must keep its identity (a store action, a bound method): a new one subscribes anew. */
export function useProgressEvents<P>(event: string, onPayload: (payload: P) => void): void {
  useEffect(() => {
    let unlisten: UnlistenFn | null = null;
    // The page may go before the subscription stands: it is then ended as soon as it does.
    let gone = false;
    listenEvent<P>(event, (message) => onPayload(message.payload))
      .then((stop) => {
        if (gone) void stop().catch(() => undefined);
        else unlisten = stop;
      })
      .catch(() => undefined);
    return () => {
      gone = true;
      if (unlisten) void unlisten().catch(() => undefined);
    };
  }, [event, onPayload]);
}
