import { afterEach, describe, expect, it, vi } from 'vitest';
import { MemoryStorage } from '../testing/fakeShell';
import { BEAT_MIX_STORAGE_KEY, createBeatMixStore } from './beatMixStore';
import type { BeatMaterial } from './beatTypes';
import { eightSecondAnalysis } from './testBeats';

afterEach(() => vi.restoreAllMocks());

const audio = { id: 'a', file_path: '/m/song.mp3', file_name: 'song.mp3', duration_ms: 8000, preview_path: '/p/song.mp3' };
const analysis = eightSecondAnalysis;
const material = (path: string, id = path): BeatMaterial => ({
  id,
  file_path: path,
  file_name: path.slice(1),
  duration_ms: 9000,
  width: 1080,
  height: 1920,
  fps: 30,
});

function planned(storage = new MemoryStorage()) {
  const store = createBeatMixStore(storage, () => '2026-03-01T10:00:00.000Z');
  store.getState().setAudio(audio);
  store.getState().setAnalysis(analysis);
  store.getState().addUnorderedMaterials([material('/v/a.mp4'), material('/v/b.mp4')]);
  store.getState().generatePlans();
  return store;
}

describe('beatMixStore', () => {
  it.each([
    ['a new track', (s: ReturnType<typeof planned>) => s.getState().setAudio({ ...audio, id: 'b' })],
    ['a new analysis', (s: ReturnType<typeof planned>) => s.getState().setAnalysis(analysis)],
    ['manual markers', (s: ReturnType<typeof planned>) => s.getState().setManualCuts([2000, 4000])],
    ['a setting', (s: ReturnType<typeof planned>) => s.getState().updateSettings({ pace: 'gentle' })],
    ['a shot group', (s: ReturnType<typeof planned>) => s.getState().addShot()],
    ['a removed material', (s: ReturnType<typeof planned>) => s.getState().removeUnorderedMaterial('/v/a.mp4')],
  ])('%s drops the plans', (_name, edit) => {
    const store = planned();
    expect(store.getState().plans).toHaveLength(3);
    edit(store);
    expect(store.getState().plans).toEqual([]);
  });

  it('a new track also drops the analysis and markers; an output folder keeps the plans', () => {
    const store = planned();
    store.getState().setOutputDir('/out');
    expect(store.getState().plans).toHaveLength(3);
    store.getState().setManualCuts([3000]);
    store.getState().setAudio({ ...audio, id: 'b' });
    expect([store.getState().analysis, store.getState().manualCutsMs]).toEqual([null, null]);
  });

  it('adds a path it already holds, or twice in one batch, only once; paths compare exactly', () => {
    const store = planned();
    store.getState().addUnorderedMaterials([material('/v/a.mp4', 'x'), material('/v/c.mp4'), material('/v/c.mp4', 'y'), material('/v/A.mp4')]);
    expect(store.getState().unorderedMaterials.map((m) => m.file_path)).toEqual(['/v/a.mp4', '/v/b.mp4', '/v/c.mp4', '/v/A.mp4']);
    const shot = store.getState().addShot();
    store.getState().addShotMaterials(shot, [material('/v/a.mp4'), material('/v/a.mp4', 'z')]);
    expect(store.getState().orderedShots[0]).toMatchObject({ name: 'shot-1', bars: 4 });
    expect(store.getState().orderedShots[0].materials).toHaveLength(1);
  });

  it('a failed generation leaves the old plans', () => {
    const store = planned();
    const before = store.getState().plans;
    store.setState({ settings: { ...store.getState().settings, generateCount: 0 } });
    expect(() => store.getState().generatePlans()).toThrow('count_invalid');
    expect(store.getState().plans).toBe(before);
  });

  it('comes back from storage as it was left', () => {
    const storage = new MemoryStorage();
    const first = planned(storage);
    first.getState().setOutputDir('/out');
    const item = JSON.parse(storage.getItem(BEAT_MIX_STORAGE_KEY)!);
    expect(item.version).toBe(1);
    const again = createBeatMixStore(storage).getState();
    expect(again.plans).toEqual(first.getState().plans);
    expect([again.outputDir, again.audio, again.analysis]).toEqual(['/out', audio, analysis]);
  });

  it.each([0, 2])('ignores a stored item of version %s', (version) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const storage = new MemoryStorage();
    storage.setItem(BEAT_MIX_STORAGE_KEY, JSON.stringify({ state: { outputDir: '/old' }, version }));
    expect(createBeatMixStore(storage).getState().outputDir).toBe('');
    expect(error).toHaveBeenCalled();
  });

  it('a full storage keeps the state and warns once', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const storage = new MemoryStorage();
    const store = createBeatMixStore(storage);
    storage.failWrites = true;
    expect(() => store.getState().setOutputDir('/a')).not.toThrow();
    store.getState().setOutputDir('/b');
    expect(store.getState().outputDir).toBe('/b');
    expect(warn).toHaveBeenCalledTimes(1);
  });
});
