import { afterEach, describe, expect, it, vi } from 'vitest';
import { translate } from '../shell/i18n/language';
import { group } from '../testing/snapshots';
import { FIXED_AUDIO_DESKTOP_REQUIRED, VOICEOVER_FILTER, pickVoiceover, voiceoverErrorText } from './voiceover';
import { installEventShell } from '../testing/testShell';

afterEach(() => vi.unstubAllGlobals());

describe('pickVoiceover', () => {
  it('refuses outside the desktop shell with the fixed-audio code, before any dialog', async () => {
    vi.stubGlobal('window', {});
    await expect(pickVoiceover(group('a', 0))).rejects.toThrow(FIXED_AUDIO_DESKTOP_REQUIRED);
  });

  it('a cancelled dialog probes nothing', async () => {
    const shell = installEventShell({ 'plugin:dialog|open': () => null });
    await expect(pickVoiceover(group('a', 0))).resolves.toBeNull();
    expect(shell.calls).toEqual([
      { cmd: 'plugin:dialog|open', args: { options: { multiple: false, directory: false, filters: [VOICEOVER_FILTER] } } },
    ]);
  });

  it('probes the chosen file and fills the shot from the answer', async () => {
    const shell = installEventShell({
      'plugin:dialog|open': () => '/v/take.wav',
      probe_fixed_audio: () => ({ file_path: '/v/take.wav', file_name: 'take.wav', duration_ms: 3100, preview_path: '/p' }),
    });
    const next = await pickVoiceover(group('a', 0));
    expect(shell.calls[1]).toEqual({ cmd: 'probe_fixed_audio', args: { inputPath: '/v/take.wav' } });
    expect(next).toMatchObject({
      voiceover_path: '/v/take.wav',
      voiceover_name: 'take.wav',
      voiceover_duration_ms: 3100,
      shot_duration_enabled: true,
      shot_duration_ms: 3100,
    });
  });
});

describe('voiceoverErrorText', () => {
  it.each([
    ['a build without the probe', 'Command probe_fixed_audio not found', translate('shot.voiceoverUnavailable')],
    ['the missing desktop shell', new Error(FIXED_AUDIO_DESKTOP_REQUIRED), translate('shot.voiceoverDesktopRequired')],
    ['another coded error shows its message', 'FIXED_AUDIO_ERROR::audio_invalid::cannot read: a.mp3', 'cannot read: a.mp3'],
    ['a plain native text stays', 'io error: denied', 'io error: denied'],
  ])('%s', (_name, err, text) => {
    expect(voiceoverErrorText(err)).toBe(text);
  });
});
