import { afterEach, describe, expect, it, vi } from 'vitest';
import { installEventShell } from '../testing/testShell';
import { MemoryStorage } from '../testing/fakeShell';
import {
  FIXED_AUDIO_STORAGE_KEY,
  loadFixedAudioState,
  normalizePlan,
  normalizeSnapshot,
} from './fixedAudioPersistence';
import { createFixedAudioStore, snapshotOf } from './fixedAudioStore';
import type { FixedAudioTask, TaskPlan } from './fixedAudioTypes';
import { beatPlanFixture, track } from './testPlans';

const NOW = '2026-03-01T10:00:00.000Z';
const clock = () => NOW;

afterEach(() => vi.unstubAllGlobals());

function stored(state: unknown, version: unknown = 5): MemoryStorage {
  const storage = new MemoryStorage();
  storage.setItem(FIXED_AUDIO_STORAGE_KEY, JSON.stringify({ state, version }));
  return storage;
}

const readBack = (storage: MemoryStorage) => JSON.parse(storage.getItem(FIXED_AUDIO_STORAGE_KEY)!);

function taskFixture(id: string, status: FixedAudioTask['status'], plan: TaskPlan = beatPlanFixture()): FixedAudioTask {
  return {
    id,
    name: 'beat-mix-001',
    plan,
    output_dir: '/out',
    status,
    progress: 40,
    output_path: null,
    error_message: null,
    created_at: '2026-01-01T00:00:00.000Z',
    updated_at: '2026-01-01T00:00:00.000Z',
  };
}

describe('loading the stored item', () => {
  it('migrates an older version: its single audio becomes the list, its editor state a project "现有项目", written back as version 5', () => {
    const storage = stored({ audio: { file_path: '/m/old.wav', file_name: 'old.wav', duration_ms: 4000 }, mode: 'unordered' }, 3);
    const store = createFixedAudioStore(storage, clock);
    const state = store.getState();
    expect(state.audios).toHaveLength(1);
    expect(state.audios[0]).toMatchObject({ file_path: '/m/old.wav', duration_ms: 4000 });
    expect(state.audios[0].id).toBeTruthy();
    expect(state.projects.map((p) => p.name)).toEqual(['现有项目']);
    expect(state.projects[0].snapshot).toEqual(snapshotOf(state));
    expect(state.activeProjectId).toBe(state.projects[0].id);
    const item = readBack(storage);
    expect(item.version).toBe(5);
    expect(Object.keys(item.state)).toEqual([
      'mode', 'audioMode', 'audios', 'backgroundMusic', 'generationRule', 'orderedShots',
      'unorderedMaterials', 'settings', 'plans', 'outputDir', 'projects', 'activeProjectId', 'tasks',
    ]);
    expect(item.state.mode).toBe('unordered');
  });

  it.each([
    ['no item', null],
    ['an item that is no JSON', 'not json{'],
    ['a state that is no object', JSON.stringify({ state: 7, version: 5 })],
  ])('%s gives the defaults and one project "现有项目"', (_name, text) => {
    const storage = new MemoryStorage();
    if (text !== null) storage.setItem(FIXED_AUDIO_STORAGE_KEY, text);
    const { state } = loadFixedAudioState(storage, NOW);
    expect(state.projects.map((p) => p.name)).toEqual(['现有项目']);
    expect(state.orderedShots).toHaveLength(1);
    expect(state.tasks).toEqual([]);
    expect(state.settings.generate_count).toBe(10);
  });

  it('an older item that is no object at all gives one project "未命名项目"', () => {
    const { state } = loadFixedAudioState(stored('junk', 2), NOW);
    expect(state.projects.map((p) => p.name)).toEqual(['未命名项目']);
  });

  it('a task that was rendering comes back interrupted, stamped now, and its job is told to stop', async () => {
    const shell = installEventShell({ cancel_fixed_audio_job: () => false });
    const storage = stored({
      tasks: [taskFixture('t1', 'rendering'), taskFixture('t2', 'completed'), taskFixture('t3', 'interrupted'), { id: 'x' }],
    });
    const store = createFixedAudioStore(storage, clock);
    const tasks = store.getState().tasks;
    expect(tasks.map((t) => [t.id, t.status])).toEqual([
      ['t1', 'interrupted'],
      ['t2', 'completed'],
      ['t3', 'interrupted'],
    ]);
    expect(tasks[0].updated_at).toBe(NOW);
    expect(tasks[1].updated_at).toBe('2026-01-01T00:00:00.000Z');
    expect(store.getState().queueRunning).toBe(false);
    await vi.waitFor(() => expect(shell.names()).toEqual(['cancel_fixed_audio_job', 'cancel_fixed_audio_job']));
    expect(shell.calls.map((c) => c.args)).toEqual([{ jobId: 't1' }, { jobId: 't3' }]);
  });

  it('keeps valid projects only and falls back to the first for an unknown active id', () => {
    const snapshot = { mode: 'unordered' };
    const { state } = loadFixedAudioState(
      stored({
        projects: [
          { id: 'p1', name: 'One', snapshot },
          { id: 'p1', name: 'Twice', snapshot },
          { id: 'p2', name: '  ', snapshot },
          { id: 'p3', name: 'No snapshot' },
          { id: '', name: 'No id', snapshot },
          { id: 'p4', name: 'Four', snapshot, created_at: 5 },
        ],
        activeProjectId: 'p3',
      }),
      NOW,
    );
    expect(state.projects.map((p) => p.id)).toEqual(['p1', 'p4']);
    expect(state.projects[1].created_at).toBe(NOW);
    expect(state.projects[0].snapshot.mode).toBe('unordered');
    expect(state.activeProjectId).toBe('p1');
  });
});

describe('normalising a snapshot', () => {
  it.each([
    [900, 600],
    [40, 100],
    [250.6, 251],
    ['450', 300],
    [Number.NaN, 300],
  ])('a transition of %s ms reads %s', (stored, expected) => {
    expect(normalizeSnapshot({ settings: { ordered_transition_duration_ms: stored } }).settings.ordered_transition_duration_ms).toBe(expected);
  });

  it.each([
    [{ multi_material_min_count: 0, multi_material_max_count: 50 }, 1, 20],
    [{ multi_material_min_count: 7.4, multi_material_max_count: 2 }, 7, 7],
    [{ multi_material_min_count: 'x' }, 1, 3],
    [{ multi_material_min_count: 5 }, 5, 5],
    [{ multi_material_min_count: 25, multi_material_max_count: 'y' }, 20, 20],
  ])('shot counts %o read %s..%s', (fields, min, max) => {
    const [shot] = normalizeSnapshot({ orderedShots: [{ id: 's', ...fields }] }).orderedShots;
    expect([shot.multi_material_min_count, shot.multi_material_max_count]).toEqual([min, max]);
  });

  it('keeps flags only when true, an empty shot list empty, and one entry per exact audio path', () => {
    const snapshot = normalizeSnapshot({
      orderedShots: [],
      audios: [track, { ...track, id: 'dup' }, { ...track, file_path: '/m/VOICE.mp3' }, { file_path: '/m/zero.mp3', duration_ms: 0 }],
      settings: { background_music_enabled: 'yes', background_music_volume: 3, ordered_transition_type: 'wipe' },
      mode: 'Unordered',
    });
    expect(snapshot.orderedShots).toEqual([]);
    expect(snapshot.audios.map((a) => a.file_path)).toEqual(['/m/voice.mp3', '/m/VOICE.mp3']);
    expect(snapshot.audios[1].id).toBeTruthy();
    expect(snapshot.settings).toMatchObject({
      background_music_enabled: false,
      background_music_volume: 1,
      ordered_transition_type: 'none',
    });
    expect(snapshot.mode).toBe('ordered');
    expect(normalizeSnapshot({}).orderedShots).toHaveLength(1);
  });
});

describe('normalising a plan', () => {
  it.each([
    ['after the last backslash', { audio_path: 'C:\\music\\song.mp3', audio_duration_ms: 9000 }, 'song.mp3'],
    ['after the last slash', { audio_path: '/music/a\\b/tune.wav', audio_duration_ms: 9000 }, 'tune.wav'],
    ['the stored name', { audio_path: '/m/x.wav', audio_name: 'Named', audio_duration_ms: 9000 }, 'Named'],
    ['"audio" for a path ending in a slash', { audio_path: '/m/dir/', audio_duration_ms: 9000 }, 'audio'],
  ])('an older plan names its audio %s', (_name, fields, fileName) => {
    const plan = normalizePlan({ id: 'p', index: 1, mode: 'unordered', clips: [], ...fields });
    expect(plan?.audio).toMatchObject({ file_name: fileName, file_path: fields.audio_path, duration_ms: 9000, preview_path: '' });
    expect(plan?.audio.id).toBeTruthy();
  });

  it.each([
    ['no audio at all', {}],
    ['an empty audio path', { audio_path: '', audio_duration_ms: 9000 }],
    ['no older duration', { audio_path: '/m/a.wav' }],
  ])('drops a plan with %s', (_name, fields) => {
    expect(normalizePlan({ id: 'p', index: 1, ...fields })).toBeNull();
  });

  it('gives a beat plan queued before a reload exactly the plan fields, with the defaults it lacked', () => {
    const plan = normalizePlan({ ...beatPlanFixture(), stray: true });
    expect(Object.keys(plan!)).toEqual([
      'id', 'index', 'kind', 'mode', 'seed', 'audio', 'background_music_path', 'background_music_name',
      'background_music_volume', 'aspect_ratio', 'fit_mode', 'clips', 'total_duration_ms',
      'ordered_transition_type', 'ordered_transition_duration_ms', 'head_skip_ms', 'created_at',
    ]);
    expect(plan).toMatchObject({
      kind: 'beat',
      background_music_path: null,
      background_music_name: null,
      background_music_volume: 0.2,
      ordered_transition_type: 'none',
      ordered_transition_duration_ms: 300,
      head_skip_ms: 0,
    });
  });

  it('keeps a dissolve only for an ordered plan, and a plan without kind is a fixed-audio plan', () => {
    const base = { ...beatPlanFixture(), kind: undefined, ordered_transition_type: 'dissolve', head_skip_ms: -20.4 };
    expect(normalizePlan({ ...base, mode: 'ordered' })).toMatchObject({ kind: 'fixed-audio', ordered_transition_type: 'dissolve', head_skip_ms: 0 });
    expect(normalizePlan({ ...base, mode: 'unordered' })?.ordered_transition_type).toBe('none');
  });
});

describe('saving', () => {
  it('a version 5 item loads back as it was saved', () => {
    const storage = new MemoryStorage();
    const first = createFixedAudioStore(storage, clock);
    first.setState({ tasks: [taskFixture('t1', 'pending')], outputDir: '/out' });
    const again = createFixedAudioStore(storage, clock).getState();
    expect(again.tasks.map((t) => [t.id, t.status])).toEqual([['t1', 'pending']]);
    expect(again.outputDir).toBe('/out');
    expect(again.projects).toEqual(first.getState().projects);
  });

  it('a full storage keeps the state, warns once and does not throw into the caller', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const storage = new MemoryStorage();
    const store = createFixedAudioStore(storage, clock);
    storage.failWrites = true;
    expect(() => store.setState({ outputDir: '/a' })).not.toThrow();
    store.setState({ outputDir: '/b' });
    expect(store.getState().outputDir).toBe('/b');
    expect(warn).toHaveBeenCalledTimes(1);
    warn.mockRestore();
  });
});
