// A fault the end-to-end tests can raise inside the open page, to see its error boundary at work.
import { useEffect, useSyncExternalStore } from 'react';

interface PageFault {
  page: string;
  message: string;
}

let fault: PageFault | null = null;
const listeners = new Set<() => void>();

export function raisePageFault(page: string, message: string): void {
  fault = { page, message };
  for (const listener of listeners) listener();
}

function subscribe(listener: () => void) {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/**
 * Throws while a fault is raised for this page. It stays raised through any retry of
 * the render and is dropped once another page has been shown.
 */
export function usePageFault(page: string): void {
  const current = useSyncExternalStore(subscribe, () => fault);
  useEffect(() => {
    if (fault && fault.page !== page) fault = null;
  }, [page]);
  if (current && current.page === page) throw new Error(current.message);
}
