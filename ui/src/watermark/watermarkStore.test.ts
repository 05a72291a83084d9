import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { deferred, installEventShell } from '../testing/testShell';
import { type TextKey, setCurrentLanguage, translate } from '../shell/i18n/language';
import type { InvokeArgs } from '../shell/ipc';
import { MAX_LAYERS, MAX_REGIONS } from './layers';
import { probeOf } from './testFixtures';
import { PROGRESS_EVENT } from './watermarkCommands';
import { type WatermarkStoreState, createWatermarkStore } from './watermarkStore';

beforeAll(() => setCurrentLanguage('en-US'));
afterEach(() => vi.unstubAllGlobals());

type Row = (args: InvokeArgs) => unknown;

/** A store over a shell whose video dialog picks "/v/clip.mp4" and whose image dialog "/i/logo.png". */
function setUp(rows: Record<string, Row> = {}) {
  const shell = installEventShell({
    'plugin:dialog|open': (args) => {
      const options = args.options as { directory: boolean; filters?: { extensions: string[] }[] };
      if (options.directory) return '/chosen';
      return options.filters?.[0].extensions.includes('png') ? '/i/logo.png' : '/v/clip.mp4';
    },
    probe_watermark_video: (args) => probeOf(args.inputPath as string),
    read_watermark_preview_file: () => [1, 2, 3],
    read_watermark_image_file: () => [4, 5],
    ...rows,
  });
  let urls = 0;
  const revoked: string[] = [];
  const deps = {
    notices: { success: vi.fn(), error: vi.fn(), warning: vi.fn() },
    failed: vi.fn(),
    newId: (() => {
      let n = 0;
      return () => `id-${++n}`;
    })(),
    objectUrls: { create: () => `blob:${++urls}`, revoke: (url: string) => void revoked.push(url) },
    measureAspect: async () => 0.5,
  };
  const store = createWatermarkStore(deps, []);
  return { shell, deps, revoked, store, act: store.getState() as WatermarkStoreState };
}

async function withVideo(rows: Record<string, Row> = {}) {
  const set = setUp(rows);
  await set.act.selectVideo();
  await vi.waitFor(() => expect(set.store.getState().previewState).toBe('ready'));
  return set;
}

const renders = (shell: ReturnType<typeof installEventShell>) =>
  shell.calls.filter((c) => c.cmd === 'render_add_watermarks' || c.cmd === 'render_remove_watermark');

describe('choosing the video', () => {
  it('probes it, names the output beside it and shows its first frame', async () => {
    const { deps, store } = await withVideo();
    expect(store.getState()).toMatchObject({ outputDir: '/v', outputName: 'clip_wm', frameUrl: 'blob:1', selecting: false });
    expect(deps.notices.success).toHaveBeenCalledWith(translate('watermark.loaded'));
  });

  it('a cancelled dialog keeps the video and its layers', async () => {
    let picks = 0;
    const { shell, store, act } = await withVideo({ 'plugin:dialog|open': () => (picks++ === 0 ? '/v/clip.mp4' : null) });
    await act.addLayer('text');
    const before = store.getState();
    await act.selectVideo();
    expect(store.getState()).toMatchObject({ probe: before.probe, layers: before.layers, outputName: 'clip_wm', selecting: false });
    expect(shell.names().filter((n) => n === 'probe_watermark_video')).toHaveLength(1);
  });

  it('a frame that arrives after a newer video was chosen is dropped', async () => {
    const first = deferred<number[]>();
    let reads = 0;
    const { store, act } = setUp({
      'plugin:dialog|open': () => (reads === 0 ? '/v/old.mp4' : '/v/new.mp4'),
      read_watermark_preview_file: () => (reads++ === 0 ? first.promise : [9]),
    });
    await act.selectVideo();
    await act.selectVideo();
    await vi.waitFor(() => expect(store.getState().previewState).toBe('ready'));
    const shown = store.getState().frameUrl;
    first.resolve([1]);
    await new Promise((r) => setTimeout(r, 0));
    expect(store.getState().frameUrl).toBe(shown);
    expect(store.getState().probe?.input_path).toBe('/v/new.mp4');
  });

  it('reset forgets the video and releases the pictures it had loaded', async () => {
    const { revoked, store, act } = await withVideo();
    await act.addLayer('image');
    await vi.waitFor(() => expect(store.getState().layers[0]?.imageAspect).toBe(0.5));
    const { frameUrl, imageUrls } = store.getState();
    expect(imageUrls).toEqual({ '/i/logo.png': 'blob:2' });
    act.reset();
    expect(store.getState()).toMatchObject({ probe: null, layers: [], frameUrl: null, imageUrls: {}, previewState: 'none', outputDir: '' });
    expect(revoked.sort()).toEqual([frameUrl, 'blob:2'].sort());
  });
});

describe('refusals before a render', () => {
  it.each<[string, (s: ReturnType<typeof setUp>) => Promise<void> | void, TextKey]>([
    ['no video', () => undefined, 'watermark.selectFirst'],
    ['a blank file name', async ({ act }) => {
      await act.selectVideo();
      act.setOutputName('  ');
    }, 'watermark.needOutput'],
    ['no layer on the add tab', async ({ act }) => act.selectVideo(), 'watermark.needLayer'],
    ['a text layer without text', async ({ act, store }) => {
      await act.selectVideo();
      await act.addLayer('text');
      act.patchLayer(store.getState().layers[0].id, { text: ' ' });
    }, 'watermark.layerIncomplete'],
    ['no region on the remove tab', async ({ act }) => {
      await act.selectVideo();
      act.setTab('remove');
    }, 'watermark.needRegion'],
  ])('%s: a warning and no render', async (_name, prepare, key) => {
    const set = setUp();
    await prepare(set);
    await set.act.start();
    expect(set.deps.notices.warning).toHaveBeenCalledWith(translate(key));
    expect(renders(set.shell)).toEqual([]);
    expect(set.store.getState().running).toBe(false);
  });

  it.each<[string, number, (a: WatermarkStoreState) => Promise<void> | void, TextKey]>([
    ['layers', MAX_LAYERS, (a: WatermarkStoreState) => a.addLayer('text'), 'watermark.tooManyLayers'],
    ['regions', MAX_REGIONS, (a: WatermarkStoreState) => a.drawRegion({ x: 0, y: 0, width: 10, height: 10 }), 'watermark.tooManyRegions'],
  ])('no more %s than %i', async (_name, most, add, key) => {
    const { deps, store, act } = await withVideo();
    for (let i = 0; i <= most; i++) await add(act);
    const state = store.getState();
    expect(state.layers.length + state.regions.length).toBe(most);
    expect(deps.notices.warning).toHaveBeenCalledWith(translate(key, { count: most }));
  });
});

describe('the render', () => {
  it('sends the layers, follows its own progress, and ends with the result shown', async () => {
    const reply = deferred<unknown>();
    const { shell, store, act } = await withVideo({ render_add_watermarks: () => reply.promise });
    await act.addLayer('text');
    const running = act.start();
    await vi.waitFor(() => expect(renders(shell)).toHaveLength(1));
    const [request] = renders(shell)[0].args.requests as Record<string, unknown>[];
    expect(request).toMatchObject({ input_path: '/v/clip.mp4', output_dir: '/v', output_file_name: 'clip_wm', kind: 'text', text: 'Watermark' });
    expect(store.getState()).toMatchObject({ running: true, progress: { open: true, percent: 1 } });

    act.setTab('remove');
    expect(store.getState().tab).toBe('add');
    shell.emit(PROGRESS_EVENT, { job_id: 'other', progress: 90, out_time_ms: 0, message: '' });
    shell.emit(PROGRESS_EVENT, { job_id: request.job_id, progress: 42.4, out_time_ms: 0, message: 'Rendering watermark' });
    expect(store.getState().progress).toEqual({ open: true, percent: 42, text: translate('watermark.progressRendering') });
    shell.emit(PROGRESS_EVENT, { job_id: request.job_id, progress: null, out_time_ms: 0, message: 'later' });
    expect(store.getState().progress.percent).toBe(42);

    const result = { output_path: '/v/clip_wm.mp4', duration_ms: 1000, file_size: 2048 };
    reply.resolve(result);
    await running;
    expect(store.getState()).toMatchObject({ running: false, result, resultOpen: true, progress: { open: false } });
    expect(shell.subscriberCount()).toBe(0);
    act.closeResult();
    expect(store.getState()).toMatchObject({ resultOpen: false, result });
  });

  it('a failed render says why in a dialog and leaves no result', async () => {
    const { deps, store, act } = await withVideo({ render_remove_watermark: () => Promise.reject('encoder missing') });
    act.setTab('remove');
    act.drawRegion({ x: 1, y: 2, width: 30, height: 40 });
    await act.start();
    expect(deps.failed).toHaveBeenCalledWith(translate('watermark.failedTitle'), 'encoder missing');
    expect(store.getState()).toMatchObject({ running: false, result: null, resultOpen: false, progress: { open: false } });
  });
});

describe('presets', () => {
  it('a preset made on a larger video starts inside this one', async () => {
    const { store, act } = await withVideo();
    store.setState({
      presets: [
        {
          id: 'p',
          name: 'corner',
          layer: { kind: 'text', imagePath: '', text: 'ok', fontSize: 20, color: '#FFFFFF', opacity: 1, x: 1800, y: 1000, width: 8, motion: 'static', speed: 80 },
        },
      ],
    });
    act.addFromPreset('p');
    const [layer] = store.getState().layers;
    expect(layer).toMatchObject({ text: 'ok', x: 320, y: 180 });
    expect(store.getState().selectedLayer).toBe(layer.id);
  });
});
