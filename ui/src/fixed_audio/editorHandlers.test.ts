import { afterEach, describe, expect, it, vi } from 'vitest';
import { installEventShell } from '../testing/testShell';
import { type TextKey, translate } from '../shell/i18n/language';
import { useProjectStore } from '../store/projectStore';
import { MemoryStorage } from '../testing/fakeShell';
import { type EditorShell, editorHandlers } from './editorHandlers';
import { createFixedAudioStore } from './fixedAudioStore';
import { audio, material } from './planFixtures';

afterEach(() => vi.unstubAllGlobals());

const t = (key: TextKey, values?: Record<string, unknown>) => translate(key, values);

function page(answers: Parameters<typeof installEventShell>[0] = {}, discard = true) {
  const shell = installEventShell(answers);
  const store = createFixedAudioStore(new MemoryStorage(), () => '2026-01-01T00:00:00.000Z');
  const said: [string, string][] = [];
  const asked: string[] = [];
  const env: EditorShell = {
    t,
    store: store.getState,
    notify: {
      success: (text) => void said.push(['success', text]),
      warning: (text) => void said.push(['warning', text]),
      error: (text) => void said.push(['error', text]),
    },
    confirmDiscard: async () => {
      asked.push('discard?');
      return discard;
    },
    runImport: (task) => task(() => undefined),
    setBusy: () => undefined,
    pausePlayer: () => void asked.push('pause'),
  };
  return { shell, store, s: store.getState, said, asked, handlers: editorHandlers(env) };
}

/** A project with an audio, one stocked shot and plans. */
function ready(p: ReturnType<typeof page>) {
  p.s().setSingleAudio(audio('v', 6000));
  p.s().addShotMaterials(p.s().orderedShots[0].id, [material('a', 9000)]);
  p.s().updateSettings({ generate_count: 2 });
  p.handlers.generatePlans();
  expect(p.s().plans).toHaveLength(2);
}

describe('start batch', () => {
  it('warns without plans, then without an output folder, and queues nothing', () => {
    const p = page();
    p.handlers.startBatch();
    ready(p);
    p.handlers.startBatch();
    expect(p.said.slice(-2)).toEqual([
      ['success', t('fixedAudio.plansGenerated', { count: 2 })],
      ['warning', t('fixedAudio.error.outputRequired')],
    ]);
    expect(p.said[0]).toEqual(['warning', t('fixedAudio.error.plansRequired')]);
    expect(p.s().tasks).toEqual([]);
  });

  it('queues one task per plan, opens the task list and starts the run', async () => {
    const p = page({ render_fixed_audio_plan: () => new Promise(() => undefined) });
    ready(p);
    p.s().setOutputDir('/out');
    p.handlers.startBatch();
    expect(p.said.at(-1)).toEqual(['success', t('fixedAudio.tasksQueued', { count: 2 })]);
    expect(useProjectStore.getState().activePage).toBe('fixedAudioTasks');
    expect(p.s().tasks.map((task) => task.name)).toEqual(['fixed-audio-001', 'fixed-audio-002']);
    await vi.waitFor(() => expect(p.shell.names()).toContain('render_fixed_audio_plan'));
    expect(p.s().queueRunning).toBe(true);
  });

  it('a plan whose material was removed is refused with its text', () => {
    const p = page();
    ready(p);
    p.s().setOutputDir('/out');
    p.store.setState({ orderedShots: p.s().orderedShots.map((shot) => ({ ...shot, materials: [] })) });
    p.handlers.startBatch();
    expect(p.said.at(-1)).toEqual(['error', t('fixedAudio.error.materialDeleted')]);
  });
});

describe('projects', () => {
  it('switching with unsaved edits asks first; declining leaves everything as it was', async () => {
    const p = page({}, false);
    const first = p.s().activeProjectId;
    p.s().saveProject();
    const second = p.s().createProject('B');
    p.s().setMode('unordered');
    await p.handlers.switchProject(first);
    expect(p.asked).toEqual(['discard?']);
    expect([p.s().activeProjectId, p.s().mode]).toEqual([second, 'unordered']);
    expect(await p.handlers.newProject()).toBeNull();
  });

  it('a saved project switches without asking and pauses the player', async () => {
    const p = page();
    const first = p.s().activeProjectId;
    p.s().createProject('B');
    await p.handlers.switchProject(first);
    expect(p.asked).toEqual(['pause']);
    expect(p.s().activeProjectId).toBe(first);
  });

  it('the name dialog wants a name, and offers the next number', async () => {
    const p = page();
    expect(await p.handlers.newProject()).toBe(t('fixedAudio.projectDefaultName', { number: 2 }));
    expect(p.handlers.confirmName('new', '   ')).toBe(false);
    expect(p.said).toEqual([['warning', t('fixedAudio.projectNameRequired')]]);
    expect(p.handlers.confirmName('new', 'Spring')).toBe(true);
    expect(p.handlers.confirmName('rename', 'Summer')).toBe(true);
    expect(p.s().projects.map((project) => project.name)).toEqual(['Summer', '现有项目']);
  });
});

describe('imports', () => {
  const probed = (path: string) => ({ file_path: path, file_name: path.slice(path.lastIndexOf('/') + 1), duration_ms: 5000, preview_path: '' });

  it('adds a pool of audios and counts the probed files, repeats included', async () => {
    const p = page({
      'plugin:dialog|open': () => ['/m/a.wav', '/m/a.wav', '/m/b.wav'],
      probe_fixed_audio_inputs: (args) => (args.inputPaths as string[]).map(probed),
    });
    await p.handlers.addAudioFiles();
    expect(p.s().audios.map((a) => a.file_path)).toEqual(['/m/a.wav', '/m/b.wav']);
    expect(p.said).toEqual([['success', t('fixedAudio.audiosAdded', { count: 3 })]]);
  });

  it('a folder without supported audio warns; a cancelled dialog says nothing', async () => {
    let chosen: unknown = '/m/empty';
    const p = page({ 'plugin:dialog|open': () => chosen, probe_fixed_audio_inputs: () => [] });
    await p.handlers.addAudioFolder();
    chosen = null;
    await p.handlers.addAudioFolder();
    expect(p.said).toEqual([['warning', t('fixedAudio.noSupportedAudio')]]);
    expect(p.shell.names().filter((name) => name === 'probe_fixed_audio_inputs')).toHaveLength(1);
  });

  it('a probe failure is told through the error text', async () => {
    const p = page({
      'plugin:dialog|open': () => '/m/long.mp3',
      probe_fixed_audio: () => Promise.reject('FIXED_AUDIO_ERROR::audio_duration_unreliable::long.mp3|claims more'),
    });
    await p.handlers.chooseSingleAudio();
    expect(p.said).toEqual([['error', t('fixedAudio.error.audioDurationUnreliable', { name: 'long.mp3' })]]);
  });

  it('adds probed videos to a shot, and even an empty pick drops the plans', async () => {
    let chosen: unknown = ['/v/a.mp4'];
    const p = page({
      'plugin:dialog|open': () => chosen,
      probe_split_extract_inputs: (args) =>
        (args.paths as string[]).map((path) => ({ file_path: path, file_name: 'a.mp4', duration_ms: 9000, width: 640, height: 360, fps: 30, has_audio: false })),
    });
    ready(p);
    const shotId = p.s().orderedShots[0].id;
    chosen = null;
    await p.handlers.addVideos(shotId, false);
    expect(p.s().plans).toEqual([]);
    chosen = ['/v/a.mp4'];
    await p.handlers.addVideos(shotId, false);
    expect(p.s().orderedShots[0].materials.map((m) => [m.file_path, m.width, m.height])).toEqual([
      ['/clips/a.mp4', 1080, 1920],
      ['/v/a.mp4', 640, 360],
    ]);
  });
});
