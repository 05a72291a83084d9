// The Fixed-Audio Editor's editing, planning and project actions on the store.
import type { FixedAudioGet, FixedAudioSet } from './fixedAudioStore';

// eslint-disable-next-line @typescript-eslint/no-empty-object-type
export interface FixedAudioEditorActions {}

export function createFixedAudioEditorActions(_set: FixedAudioSet, _get: FixedAudioGet): FixedAudioEditorActions {
  return {};
}
