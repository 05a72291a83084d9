import { useState } from 'react';
import type { ImportProgress } from '../shell/ipc';

export type ProgressSetter = (progress: ImportProgress) => void;

export const STARTING_PROGRESS: ImportProgress = { completed: 0, total: 0, currentFile: '' };

/**
 * One import at a time per owner. The running flag lives outside rendered state, so a
 * second click in the same tick already sees it; a refused run resolves to undefined.
 */
export function importRunner(show: (progress: ImportProgress | null) => void) {
  let running = false;
  return async <T,>(task: (setProgress: ProgressSetter) => Promise<T>): Promise<T | undefined> => {
    if (running) return undefined;
    running = true;
    show(STARTING_PROGRESS);
    try {
      return await task(show);
    } finally {
      running = false;
      show(null);
    }
  };
}

export function useImportRunner() {
  const [progress, setProgress] = useState<ImportProgress | null>(null);
  const [runImport] = useState(() => importRunner(setProgress));
  return { progress, runImport };
}
