// Attaching a voice-over to a shot: one audio file, measured by the fixed-audio probe.
import type { ShotGroup } from '../records/types';
import { translate } from '../shell/i18n/language';
import { type DialogFilter, errorMessage, invokeCommand, isDesktopShell, openFileDialog } from '../shell/ipc';
import { type VoiceoverProbe, withVoiceover } from './shotLogic';

export const VOICEOVER_FILTER: DialogFilter = {
  name: 'Audio',
  extensions: ['mp3', 'wav', 'm4a', 'aac', 'flac', 'ogg', 'wma'],
};

export const FIXED_AUDIO_DESKTOP_REQUIRED =
  'FIXED_AUDIO_ERROR::desktop_required::Fixed audio needs the desktop application.';

const PROBE_COMMAND = 'probe_fixed_audio';

export async function probeFixedAudio(inputPath: string): Promise<VoiceoverProbe> {
  if (!isDesktopShell()) throw new Error(FIXED_AUDIO_DESKTOP_REQUIRED);
  return invokeCommand<VoiceoverProbe>(PROBE_COMMAND, { inputPath });
}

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
