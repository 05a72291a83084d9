// The page switch: one view per page key. The mix editor, the page shown at start, comes with
// the shell; every other page is a file of its own, fetched the first time it is opened, so the
// window's start parses and runs only what the first screen needs. A page file that fails to
// load throws into the page's error boundary, which shows the error in its place.
import { type ComponentType, type LazyExoticComponent, Suspense, lazy } from 'react';
import { Spin } from 'antd';
import { EditorLayout } from '../library/EditorPage';
import type { PageKey } from './navigation';

type Page = ComponentType | LazyExoticComponent<ComponentType>;

/** A page module's export, loaded on first use. */
function later<M, P extends object = object>(
  load: () => Promise<M>,
  pick: (module: M) => ComponentType<P>,
): LazyExoticComponent<ComponentType<P>> {
  return lazy(() => load().then((module) => ({ default: pick(module) })));
}

const BatchRemix = later(() => import('../split/BatchRemixPage'), (m) => m.BatchRemixPage);
const GenerationTasks = later(() => import('../fixed_audio/GenerationTasksPage'), (m) => m.GenerationTasksPage);

const pageViews: Record<PageKey, Page> = {
  editor: EditorLayout,
  plans: later(() => import('../planning/PlansPage'), (m) => m.PlansPage),
  jobs: later(() => import('../queue/RenderTasksPage'), (m) => m.RenderTasksPage),
  videoTools: later(() => import('../convert/VideoToolsPage'), (m) => m.VideoToolsPage),
  gif: later(() => import('../convert/GifPage'), (m) => m.GifPage),
  videoToAudio: later(() => import('../convert/VideoToAudioPage'), (m) => m.VideoToAudioPage),
  compressConvert: later(() => import('../convert/CompressConvertPage'), (m) => m.CompressConvertPage),
  watermark: later(() => import('../watermark/WatermarkPage'), (m) => m.WatermarkPage),
  copyExtract: later(() => import('../transcription/TranscriptionPage'), (m) => m.TranscriptionPage),
  materialSplit: () => <BatchRemix mode="split" />,
  materialRemix: () => <BatchRemix mode="recompose" />,
  fixedAudioEditor: later(() => import('../fixed_audio/FixedAudioEditorPage'), (m) => m.FixedAudioEditorPage),
  fixedAudioTasks: () => <GenerationTasks kind="fixed-audio" />,
  beatMixEditor: later(() => import('../fixed_audio/BeatEditorPage'), (m) => m.BeatEditorPage),
  beatMixTasks: () => <GenerationTasks kind="beat" />,
};

function PageLoading() {
  return (
    <div className="centered-state" data-testid="page-loading">
      <Spin size="large" />
    </div>
  );
}

export function PageView({ page }: { page: PageKey }) {
  if (!Object.hasOwn(pageViews, page)) return null;
  const View = pageViews[page];
  return (
    <Suspense fallback={<PageLoading />}>
      <View />
    </Suspense>
  );
}
