// The beat analysis command and the error codes the beat page reads out of failures.
import { errorMessage, invokeCommand, isDesktopShell } from '../shell/ipc';
import type { BeatAnalysis } from './beatTypes';

export const BEAT_DESKTOP_REQUIRED = 'Beat analysis requires the desktop app';

export async function analyzeMusicBeats(path: string): Promise<BeatAnalysis> {
  if (!isDesktopShell()) throw new Error(BEAT_DESKTOP_REQUIRED);
  return invokeCommand<BeatAnalysis>('analyze_music_beats', { inputPath: path });
}

/** The code of a "BEAT_ERROR::code::" text, or null. */
export function beatErrorCode(error: unknown): string | null {
  return /BEAT_ERROR::([^:]+)::/.exec(errorMessage(error))?.[1] ?? null;
}
