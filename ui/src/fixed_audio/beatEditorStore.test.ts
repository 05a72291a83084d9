import { afterEach, describe, expect, it, vi } from 'vitest';
import { deferred, installEventShell } from '../testing/testShell';
import { translate as t } from '../shell/i18n/language';
import type { TextKey } from '../shell/i18n/textTables';
import { useProjectStore } from '../store/projectStore';
import { MemoryStorage } from '../testing/fakeShell';
import { createBeatEditorStore } from './beatEditorStore';
import { createBeatMixStore } from './beatMixStore';
import type { BeatMaterial } from './beatTypes';
import { createFixedAudioStore } from './fixedAudioStore';
import { eightSecondAnalysis } from './testBeats';

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const NOW = () => '2026-03-01T10:00:00.000Z';
const song = { id: 's', file_path: '/m/song.mp3', file_name: 'song.mp3', duration_ms: 8000, preview_path: '/p/song.mp3' };
const clip = (path: string, duration_ms = 9000): BeatMaterial => ({
  id: path,
  file_path: path,
  file_name: path.slice(path.lastIndexOf('/') + 1),
  duration_ms,
  width: 1080,
  height: 1920,
  fps: 30,
});

function page(answers: Parameters<typeof installEventShell>[0] = {}) {
  const shell = installEventShell(answers);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  const beat = createBeatMixStore(new MemoryStorage(), NOW);
  const tasks = createFixedAudioStore(new MemoryStorage(), NOW);
  const said: string[] = [];
  const seeks: number[] = [];
  const editor = createBeatEditorStore({
    beat: beat.getState,
    tasks: tasks.getState,
    success: (text) => void said.push(text),
    seekPlayer: (ms) => void seeks.push(ms),
  });
  return { shell, beat: beat.getState, tasks, editor, e: editor.getState, said, seeks };
}

/** A track analysed and two unordered materials: enough for plans. */
function ready(p: ReturnType<typeof page>) {
  p.beat().setAudio(song);
  p.beat().setAnalysis(eightSecondAnalysis);
  p.beat().addUnorderedMaterials([clip('/v/a.mp4'), clip('/v/b.mp4')]);
  p.beat().updateSettings({ generateCount: 2 });
}

describe('start videos', () => {
  it('without an output folder says so and queues nothing', () => {
    const p = page();
    ready(p);
    p.e().startVideos();
    expect(p.e().error).toBe(t('beatMix.errorOutput'));
    expect(p.tasks.getState().tasks).toEqual([]);
    expect(p.beat().plans).toEqual([]);
  });

  it('plans when there are none, queues them, opens the beat tasks and renders; a second click while it runs adds nothing', async () => {
    const render = deferred<unknown>();
    const p = page({ render_fixed_audio_plan: () => render.promise });
    ready(p);
    p.beat().setOutputDir('/out');
    useProjectStore.getState().setActivePage('beatMixEditor');
    p.e().startVideos();
    expect(p.beat().plans).toHaveLength(2);
    expect(useProjectStore.getState().activePage).toBe('beatMixTasks');
    await vi.waitFor(() => expect(p.shell.names()).toContain('render_fixed_audio_plan'));
    expect(p.tasks.getState().tasks.map((task) => [task.name, task.status])).toEqual([
      ['beat-mix-001', 'rendering'],
      ['beat-mix-002', 'pending'],
    ]);
    expect(p.tasks.getState().queueRunning).toBe(true);
    p.e().startVideos();
    expect(p.tasks.getState().tasks).toHaveLength(2);
    expect(p.shell.names().filter((name) => name === 'render_fixed_audio_plan')).toHaveLength(1);
    expect(p.e().error).toBe('');
  });

  it('a plan that cannot be made shows its text and queues nothing', () => {
    const p = page();
    p.beat().setAudio(song);
    p.beat().setAnalysis(eightSecondAnalysis);
    p.beat().setOutputDir('/out');
    p.e().startVideos();
    expect(p.e().error).not.toBe('');
    expect(p.e().error).not.toBe(t('beatMix.errorGeneric'));
    expect(p.tasks.getState().tasks).toEqual([]);
    // Not stuck: once the pool is stocked the next click starts.
    p.beat().addUnorderedMaterials([clip('/v/a.mp4')]);
    p.e().startVideos();
    expect(p.tasks.getState().tasks.length).toBeGreaterThan(0);
  });
});

describe('add to queue', () => {
  it.each([
    ['no output folder', '', true, 'beatMix.errorOutput'],
    ['no plans', '/out', false, 'beatMix.errorGeneric'],
  ])('%s: an error, nothing queued', (_name, folder, planned, key) => {
    const p = page();
    ready(p);
    if (planned) p.e().generate();
    p.beat().setOutputDir(folder);
    p.e().addQueue();
    expect(p.e().error).toBe(t(key as TextKey));
    expect(p.tasks.getState().tasks).toEqual([]);
  });

  it('queues the plans without starting them and opens the beat tasks', () => {
    const p = page();
    ready(p);
    p.e().generate();
    p.beat().setOutputDir('/out');
    p.e().addQueue();
    expect(p.said).toEqual([t('beatMix.plansReady', { count: 2 }), t('beatMix.queued', { count: 2 })]);
    expect(p.tasks.getState().tasks.map((task) => task.status)).toEqual(['pending', 'pending']);
    expect(p.tasks.getState().queueRunning).toBe(false);
    expect(useProjectStore.getState().activePage).toBe('beatMixTasks');
  });
});

describe('music and analysis', () => {
  it('a cancelled dialog changes nothing and never shows busy', async () => {
    const p = page({ 'plugin:dialog|open': () => null });
    const busy: boolean[] = [];
    p.editor.subscribe((s) => void busy.push(s.busy));
    await p.e().chooseMusic();
    expect(p.beat().audio).toBeNull();
    expect(busy.every((b) => !b)).toBe(true);
    expect(p.shell.names()).not.toContain('probe_fixed_audio');
  });

  it('a chosen track replaces the analysis and puts the playhead back to 0', async () => {
    const p = page({
      'plugin:dialog|open': () => '/m/next.wav',
      probe_fixed_audio: () => ({ file_path: '/m/next.wav', file_name: 'next.wav', duration_ms: 5000, preview_path: '' }),
    });
    ready(p);
    p.e().setPlayhead(4200);
    await p.e().chooseMusic();
    expect(p.beat().audio?.file_path).toBe('/m/next.wav');
    expect(p.beat().analysis).toBeNull();
    expect([p.e().playheadMs, p.e().busy]).toEqual([0, false]);
  });

  it.each([
    ['beats found', () => ({ ...eightSecondAnalysis, duration_ms: 0 }), '', true],
    ['no beats nor kicks', () => ({ ...eightSecondAnalysis, beat_ms: [], kick_ms: [] }), 'beatMix.errorNoBeats', true],
    ['a decode failure', () => Promise.reject('BEAT_ERROR::decode_failed::bad header'), 'beatMix.errorDecode', false],
    ['an unknown failure', () => Promise.reject('boom'), 'beatMix.errorGeneric', false],
  ])('analysis with %s', async (_name, reply, errorKey, analysed) => {
    const p = page({ analyze_music_beats: reply });
    p.beat().setAudio(song);
    p.e().setError('old');
    const running = p.e().analyze();
    expect([p.e().busy, p.e().error]).toEqual([true, '']);
    await running;
    expect(p.e().busy).toBe(false);
    expect(p.e().error).toBe(errorKey ? t(errorKey as TextKey) : '');
    expect(p.said).toEqual(errorKey ? [] : [t('beatMix.analyzed')]);
    // The track's own duration wins over the analyser's.
    expect(p.beat().analysis?.duration_ms ?? null).toBe(analysed ? 8000 : null);
  });
});

describe('cut markers', () => {
  // At standard pace the analysis cuts on every beat, 1 s to 7 s; the track is 8 s long.
  it.each([
    ['typed seconds', '3.5', 0, [1000, 2000, 3000, 3500, 4000, 5000, 6000, 7000]],
    ['the playhead when nothing is typed', '  ', 1250, [1000, 1250, 2000, 3000, 4000, 5000, 6000, 7000]],
    ['text that is no number', 'abc', 0, null],
    ['zero', '0', 0, null],
    ['the track end', '8', 0, null],
  ])('adding %s', (_name, typed, playhead, expected) => {
    const p = page();
    ready(p);
    const before = p.beat().manualCutsMs;
    p.e().setPlayhead(playhead);
    p.e().setNewMarker(typed);
    p.e().addCut();
    if (expected === null) {
      expect(p.e().error).toBe(t('beatMix.errorCuts'));
      expect(p.beat().manualCutsMs).toBe(before);
      expect(p.e().newMarker).toBe(typed);
    } else {
      expect(p.beat().manualCutsMs).toEqual(expected);
      expect([p.e().error, p.e().newMarker]).toEqual(['', '']);
    }
  });

  it('seeking moves the player and the playhead to the whole millisecond', () => {
    const p = page();
    p.e().seek(1234.6);
    expect(p.seeks).toEqual([1234.6]);
    expect(p.e().playheadMs).toBe(1235);
  });
});

describe('materials', () => {
  const probed = (paths: string[]) =>
    paths.map((path) => ({ file_path: path, file_name: path, duration_ms: path.includes('still') ? 0 : 6000, width: 640, height: 360, fps: 25, has_audio: true }));

  it('adds the probed videos with a duration to the pool and shows progress while it runs', async () => {
    const p = page({
      'plugin:dialog|open': () => ['/v/a.mp4', '/v/still.png'],
      probe_split_extract_inputs: (args) => probed(args.paths as string[]),
    });
    const running = p.e().addVideos(null, false);
    expect(p.e().importProgress).not.toBeNull();
    await running;
    expect(p.e().importProgress).toBeNull();
    expect(p.beat().unorderedMaterials.map((m) => [m.file_path, m.width])).toEqual([['/v/a.mp4', 640]]);
    expect(p.said).toEqual([t('beatMix.added', { count: 1 })]);
  });

  it('a folder goes into the shot it was added to, and the new shot opens', async () => {
    const p = page({
      'plugin:dialog|open': (args) => ((args.options as { directory?: boolean }).directory ? '/v/folder' : null),
      probe_split_extract_inputs: (args) => probed((args.paths as string[]).map((folder) => `${folder}/c.mp4`)),
    });
    p.beat().updateSettings({ mode: 'ordered' });
    p.e().addShot();
    const shot = p.beat().orderedShots[0].id;
    expect(p.e().expanded).toEqual([shot]);
    await p.e().addVideos(shot, true);
    expect(p.beat().orderedShots[0].materials.map((m) => m.file_path)).toEqual(['/v/folder/c.mp4']);
  });

  it('a probe failure shows its text and adds nothing', async () => {
    const p = page({ 'plugin:dialog|open': () => ['/v/a.mp4'], probe_split_extract_inputs: () => Promise.reject('probe broke') });
    await p.e().addVideos(null, false);
    expect(p.e().error).toBe(t('beatMix.errorGeneric'));
    expect(p.beat().unorderedMaterials).toEqual([]);
    expect(p.e().importProgress).toBeNull();
  });

  it('the first shot starts open; toggling closes and opens it', () => {
    const beat = createBeatMixStore(new MemoryStorage(), NOW);
    const first = beat.getState().addShot();
    beat.getState().addShot();
    const editor = createBeatEditorStore({
      beat: beat.getState,
      tasks: createFixedAudioStore(new MemoryStorage(), NOW).getState,
      success: () => undefined,
      seekPlayer: () => undefined,
    });
    expect(editor.getState().expanded).toEqual([first]);
    editor.getState().toggleShot(first);
    expect(editor.getState().expanded).toEqual([]);
    editor.getState().toggleShot(first);
    expect(editor.getState().expanded).toEqual([first]);
  });
});
