import { afterEach, describe, expect, it, vi } from 'vitest';
import { translate } from '../shell/i18n/language';
import { createProjectStore } from '../store/projectStore';
import { shortestPoolMaterialMs } from '../store/snapshotEdits';
import { asset, group, link, snapshotWith } from '../testing/snapshots';
import {
  audioChoice,
  cardMaterials,
  durationOverMaximum,
  orderedShots,
  pictureChoice,
  soundChoice,
  transitionTypeFor,
  trimChoice,
  withDurationSeconds,
  withDurationSwitch,
  withPictureChoice,
  withSoundChoice,
  withTransitionDuration,
  withVoiceover,
  withoutVoiceover,
} from './shotLogic';

afterEach(() => vi.unstubAllGlobals());

const voiced = group('v', 0, { voiceover_path: '/a/voice.mp3', voiceover_name: 'voice.mp3', voiceover_duration_ms: 2500 });

describe('card contents', () => {
  it('orders the cards by sort order', () => {
    const snapshot = snapshotWith({ shot_groups: [group('c', 2), group('a', 0), group('b', 1)] });
    expect(orderedShots(snapshot).map((g) => g.id)).toEqual(['a', 'b', 'c']);
  });

  it('lists disabled links as materials but leaves them out of the maximum; missing materials are dropped', () => {
    const snapshot = snapshotWith({
      assets: [asset('long', 8000), asset('short', 1200), asset('other', 500)],
      shot_asset_links: [link('a', 'long'), { ...link('a', 'short'), enabled: false }, link('a', 'ghost'), link('b', 'other')],
    });
    expect(cardMaterials(snapshot, 'a').map((a) => a.id)).toEqual(['long', 'short']);
    expect(shortestPoolMaterialMs(snapshot, 'a')).toBe(8000);
  });
});

describe('shot duration', () => {
  it.each([
    ['a 3.2 s shortest material gives 3200 ms', null, 3200, 3200],
    ['8 s materials give the 5 s default', null, 8000, 5000],
    ['no material leaves the length empty', null, null, null],
    ['a stored length stays', 1500, 8000, 1500],
  ])('switching on: %s', (_name, stored, maxMs, expected) => {
    const next = withDurationSwitch(group('a', 0, { shot_duration_ms: stored }), true, maxMs);
    expect(next).toMatchObject({ shot_duration_enabled: true, shot_duration_ms: expected });
  });

  it.each([
    ['', null],
    [null, null],
    ['abc', null],
    [1.25, 1250],
    ['2.0', 2000],
    [0.1, 100],
  ])('the seconds entry %j writes %j ms', (entry, ms) => {
    const next = withDurationSeconds(group('a', 0), entry);
    expect(next === null ? null : next.shot_duration_ms).toBe(ms);
  });

  it('marks a stored length above the maximum, except with a voice-over', () => {
    expect(durationOverMaximum(group('a', 0, { shot_duration_ms: 4001 }), 4000)).toBe(true);
    expect(durationOverMaximum(group('a', 0, { shot_duration_ms: 4000 }), 4000)).toBe(false);
    expect(durationOverMaximum({ ...voiced, shot_duration_ms: 9000 }, 4000)).toBe(false);
  });

  it.each([
    ['random', 'random'],
    ['from_start', 'from_start'],
    ['original', 'from_start'],
    ['', 'from_start'],
  ])('trim mode %j shows as %j', (stored, shown) => {
    expect(trimChoice(group('a', 0, { trim_mode: stored }))).toBe(shown);
  });
});

describe('transitions', () => {
  it.each([
    // stored, picture shown, sound shown, after picture dissolve, after picture direct, after sound fade, after sound direct
    ['none', 'direct', 'direct', 'dissolve', 'none', 'crossfade', 'none'],
    ['dissolve', 'dissolve', 'direct', 'dissolve', 'none', 'dissolve_audio', 'dissolve'],
    ['crossfade', 'direct', 'fade', 'dissolve_audio', 'crossfade', 'crossfade', 'none'],
    ['dissolve_audio', 'dissolve', 'fade', 'dissolve_audio', 'crossfade', 'dissolve_audio', 'dissolve'],
    ['fade', 'dissolve', 'fade', 'dissolve_audio', 'crossfade', 'dissolve_audio', 'dissolve'],
    ['xfade', 'dissolve', 'fade', 'dissolve_audio', 'crossfade', 'dissolve_audio', 'dissolve'],
  ])('%s', (stored, picture, sound, pictureOn, pictureOff, soundOn, soundOff) => {
    const g = group('a', 0, { transition_type: stored });
    expect([pictureChoice(g), soundChoice(g)]).toEqual([picture, sound]);
    expect(withPictureChoice(g, 'dissolve').transition_type).toBe(pictureOn);
    expect(withPictureChoice(g, 'direct').transition_type).toBe(pictureOff);
    expect(withSoundChoice(g, 'fade').transition_type).toBe(soundOn);
    expect(withSoundChoice(g, 'direct').transition_type).toBe(soundOff);
  });

  it('maps the two switches to one type', () => {
    expect([transitionTypeFor(false, false), transitionTypeFor(true, false), transitionTypeFor(false, true), transitionTypeFor(true, true)]).toEqual([
      'none',
      'dissolve',
      'crossfade',
      'dissolve_audio',
    ]);
  });

  it('with a voice-over the sound shows a direct cut and the audio shows muted', () => {
    const g = { ...voiced, transition_type: 'dissolve_audio', audio_mode: 'keep' };
    expect([soundChoice(g), audioChoice(g)]).toEqual(['direct', 'mute']);
    // The hidden sound fade is still stored, and a picture change keeps it.
    const faded = { ...voiced, transition_type: 'crossfade' };
    expect([pictureChoice(faded), soundChoice(faded)]).toEqual(['direct', 'direct']);
    expect(withPictureChoice(faded, 'dissolve').transition_type).toBe('dissolve_audio');
  });

  it('an emptied transition length writes 0; a fraction is rounded', () => {
    expect(withTransitionDuration(group('a', 0), null).transition_duration_ms).toBe(0);
    expect(withTransitionDuration(group('a', 0), 600).transition_duration_ms).toBe(600);
    expect(withTransitionDuration(group('a', 0), 150.4).transition_duration_ms).toBe(150);
  });
});

describe('voice-over edits through the store', () => {
  function storeWith(groupOverrides = {}) {
    vi.stubGlobal('window', {});
    const store = createProjectStore();
    store.setState({
      snapshot: snapshotWith({
        shot_groups: [group('a', 0, groupOverrides)],
        assets: [asset('m', 4000)],
        shot_asset_links: [link('a', 'm')],
      }),
    });
    return store;
  }

  it('attaching sets the length to the voice-over and switches it on', async () => {
    const store = storeWith();
    const shot = store.getState().snapshot!.shot_groups[0];
    await store.getState().updateShot(withVoiceover(shot, { file_path: '/v.mp3', file_name: 'v.mp3', duration_ms: 6200 }));
    expect(store.getState().snapshot!.shot_groups[0]).toMatchObject({
      voiceover_name: 'v.mp3',
      shot_duration_enabled: true,
      shot_duration_ms: 6200,
    });
  });

  it('removing clears the three voice-over fields; a length beyond the materials switches off', async () => {
    const store = storeWith({ voiceover_path: '/v.mp3', voiceover_name: 'v.mp3', voiceover_duration_ms: 6200, shot_duration_enabled: true, shot_duration_ms: 6200 });
    await store.getState().updateShot(withoutVoiceover(store.getState().snapshot!.shot_groups[0]));
    expect(store.getState().snapshot!.shot_groups[0]).toMatchObject({
      voiceover_path: null,
      voiceover_name: null,
      voiceover_duration_ms: null,
      shot_duration_enabled: false,
    });
  });

  it('a seconds entry above the shortest material is refused with the range text and nothing changes', async () => {
    const store = storeWith({ shot_duration_enabled: true, shot_duration_ms: 3000 });
    const shot = store.getState().snapshot!.shot_groups[0];
    await expect(store.getState().updateShot(withDurationSeconds(shot, 4.5)!)).rejects.toThrow(
      translate('validation.shotDurationRange', { maximum: 4 }),
    );
    expect(store.getState().snapshot!.shot_groups[0].shot_duration_ms).toBe(3000);
  });
});
