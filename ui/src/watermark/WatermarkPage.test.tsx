import { message } from 'antd';
import { prerender } from 'react-dom/static';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { installEventShell } from '../testing/testShell';
import { setCurrentLanguage, translate } from '../shell/i18n/language';
import type { PageKey } from '../shell/navigation';
import { PageView } from '../shell/pages';
import { probeOf } from './testFixtures';
import { watermarkStore } from './watermarkStore';

// The page's file is loaded once here, so the mounts below wait on nothing but the render.
beforeAll(async () => {
  setCurrentLanguage('zh-CN');
  await import('./WatermarkPage');
}, 60_000);
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  watermarkStore.getState().reset();
});

/**
 * The page as the shell mounts it: each render is a fresh mount. A static render reads a store's
 * initial state (its server snapshot); here it reads the live state, as the window does.
 */
async function mount(page: PageKey): Promise<string> {
  vi.spyOn(watermarkStore, 'getInitialState').mockImplementation(watermarkStore.getState);
  const { prelude } = await prerender(<PageView page={page} />);
  return new Response(prelude).text();
}

describe('Watermark across a visit elsewhere', () => {
  it('a page mounted again shows the video, its layer and the output name of the last visit', async () => {
    installEventShell({
      'plugin:dialog|open': () => '/v/kept.mp4',
      probe_watermark_video: () => probeOf('/v/kept.mp4'),
      read_watermark_preview_file: () => [1, 2, 3],
    });
    // The window's toasts need a document; here the store's say-so is enough.
    const loaded = vi.spyOn(message, 'success').mockImplementation(() => undefined as never);
    const first = await mount('watermark');
    expect(first).not.toContain('kept.mp4');

    await watermarkStore.getState().selectVideo();
    expect(loaded).toHaveBeenCalledWith(translate('watermark.loaded'));
    await watermarkStore.getState().addLayer('text');
    watermarkStore.getState().setOutputName('kept_marked');
    await vi.waitFor(() => expect(watermarkStore.getState().previewState).toBe('ready'));

    const back = await mount('watermark');
    expect(back).toContain('>kept.mp4<');
    expect(back).toContain('value="kept_marked"');
    expect(back).toContain(translate('watermark.layerText', { text: 'Watermark' }));
    expect(back).toMatch(/<img class="wm-frame" src="blob:/);
  });
});
