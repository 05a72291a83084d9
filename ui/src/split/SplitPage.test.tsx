import { prerender } from 'react-dom/static';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { installEventShell } from '../testing/testShell';
import { setCurrentLanguage } from '../shell/i18n/language';
import type { PageKey } from '../shell/navigation';
import { PageView } from '../shell/pages';
import { emptySplitState, splitStore } from './splitStore';

// The page's file is loaded once here, so the mounts below wait on nothing but the render.
beforeAll(async () => {
  setCurrentLanguage('zh-CN');
  await import('./BatchRemixPage');
}, 60_000);
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  splitStore.setState(emptySplitState());
});

/**
 * The page as the shell mounts it: each render is a fresh mount. A static render reads a store's
 * initial state (its server snapshot); here it reads the live state, as the window does.
 */
async function mount(page: PageKey): Promise<string> {
  vi.spyOn(splitStore, 'getInitialState').mockImplementation(splitStore.getState);
  const { prelude } = await prerender(<PageView page={page} />);
  return new Response(prelude).text();
}

describe('Material Split across a visit elsewhere', () => {
  it('a page mounted again shows the videos, ticks and output folder of the last visit', async () => {
    installEventShell({
      'plugin:dialog|open': (args) => ((args.options as { directory: boolean }).directory ? '/out/pieces' : ['/v/kept.mp4']),
      probe_split_extract_inputs: () => [
        { file_path: '/v/kept.mp4', file_name: 'kept.mp4', duration_ms: 12000, width: 160, height: 120, fps: 25, has_audio: true },
      ],
    });
    const first = await mount('materialSplit');
    expect(first).not.toContain('kept.mp4');

    await splitStore.getState().addVideos();
    await splitStore.getState().chooseOutput();
    splitStore.getState().patchSettings({ fixed_seconds: 4 });

    const back = await mount('materialSplit');
    expect(back.match(/data-testid="split-video-tile"/g)).toHaveLength(1);
    expect(back).toContain('kept.mp4');
    expect(back).toContain('value="/out/pieces"');
    expect(back).toMatch(/data-testid="split-batch-estimate"[^>]*>预计输出 3 个片段</);
  });
});
