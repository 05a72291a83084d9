// Attaching a voice-over to a shot: one audio file, measured by the fixed-audio probe.
import type { ShotGroup } from '../records/types';
import { translate } from '../shell/i18n/language';
import { FIXED_AUDIO_DESKTOP_REQUIRED, FIXED_AUDIO_FILTER, probeFixedAudio } from '../fixed_audio/fixedAudioCommands';
import { errorMessage, isDesktopShell, openFileDialog } from '../shell/ipc';
import { withVoiceover } from './shotLogic';

export { FIXED_AUDIO_DESKTOP_REQUIRED };
export const VOICEOVER_FILTER = FIXED_AUDIO_FILTER;

const PROBE_COMMAND = 'probe_fixed_audio';

/** The shot with the chosen voice-over, or null when the dialog was cancelled. */
export async function pickVoiceover(group: ShotGroup): Promise<ShotGroup | null> {
  if (!isDesktopShell()) throw new Error(FIXED_AUDIO_DESKTOP_REQUIRED);
  const chosen = await openFileDialog({ multiple: false, directory: false, filters: [VOICEOVER_FILTER] });
  const path = Array.isArray(chosen) ? chosen[0] : chosen;
  if (!path) return null;
  return withVoiceover(group, await probeFixedAudio(path));
}

/**
 * The text to show for a failed attach. The probe belongs to the fixed-audio feature; a
 * build without it answers "not found", which is told as such rather than as a raw text.
 */
export function voiceoverErrorText(err: unknown): string {
  const text = errorMessage(err);
  if (text === `Command ${PROBE_COMMAND} not found`) return translate('shot.voiceoverUnavailable');
  const coded = /FIXED_AUDIO_ERROR::([^:]+)::(.*)$/s.exec(text);
  if (!coded) return text;
  if (coded[1] === 'desktop_required') return translate('shot.voiceoverDesktopRequired');
  return coded[2] || coded[1];
}
