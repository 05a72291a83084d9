// The page switch: one view per page key. Pages that have not been built yet show an empty state.
import { Empty } from 'antd';
import { BeatEditorPage } from '../beat/BeatEditorPage';
import { CompressConvertPage } from '../compress/CompressConvertPage';
import { EditorLayout } from '../editor/EditorPage';
import { RenderTasksPage } from '../jobs/RenderTasksPage';
import { PlansPage } from '../plans/PlansPage';
import { BatchRemixPage } from '../split/BatchRemixPage';
import { GifPage } from '../gif/GifPage';
import { FixedAudioEditorPage } from '../fixed-audio/FixedAudioEditorPage';
import { GenerationTasksPage } from '../fixed-audio/GenerationTasksPage';
import { TranscriptionPage } from '../transcription/TranscriptionPage';
import { VideoToAudioPage } from '../videoAudio/VideoToAudioPage';
import { VideoToolsPage } from '../videoTools/VideoToolsPage';
import { WatermarkPage } from '../watermark/WatermarkPage';
import { useI18n } from './i18n/LanguageProvider';
import type { PageKey } from './navigation';

const pageTitleKey: Record<PageKey, string> = {
  editor: 'nav.mixEditor',
  plans: 'nav.combinationPlans',
  jobs: 'nav.renderTasks',
  videoTools: 'nav.videoTools',
  gif: 'nav.videoToGif',
  videoToAudio: 'nav.videoToAudio',
  compressConvert: 'nav.compressConvert',
  watermark: 'nav.watermark',
  copyExtract: 'nav.transcription',
  materialSplit: 'nav.materialSplit',
  materialRemix: 'nav.materialRemix',
  fixedAudioEditor: 'nav.fixedAudioEditor',
  fixedAudioTasks: 'nav.fixedAudioTasks',
  beatMixEditor: 'nav.beatEditor',
  beatMixTasks: 'nav.beatTasks',
};

function PendingPage({ page }: { page: PageKey }) {
  const { t } = useI18n();
  return (
    <div className="pending-page" data-testid={`page-${page}`}>
      <Empty
        image={Empty.PRESENTED_IMAGE_SIMPLE}
        description={
          <>
            <div className="pending-page-title">{t(pageTitleKey[page])}</div>
            <div className="pending-page-note">{t('app.comingLater')}</div>
          </>
        }
      />
    </div>
  );
}

export function PageView({ page }: { page: string }) {
  if (!(page in pageTitleKey)) return null;
  if (page === 'editor') return <EditorLayout />;
  if (page === 'plans') return <PlansPage />;
  if (page === 'materialSplit') return <BatchRemixPage mode="split" />;
  if (page === 'materialRemix') return <BatchRemixPage mode="recompose" />;
  if (page === 'jobs') return <RenderTasksPage />;
  if (page === 'videoTools') return <VideoToolsPage />;
  if (page === 'watermark') return <WatermarkPage />;
  if (page === 'gif') return <GifPage />;
  if (page === 'compressConvert') return <CompressConvertPage />;
  if (page === 'videoToAudio') return <VideoToAudioPage />;
  if (page === 'fixedAudioEditor') return <FixedAudioEditorPage />;
  if (page === 'fixedAudioTasks') return <GenerationTasksPage kind="fixed-audio" />;
  if (page === 'beatMixTasks') return <GenerationTasksPage kind="beat" />;
  if (page === 'beatMixEditor') return <BeatEditorPage />;
  if (page === 'copyExtract') return <TranscriptionPage />;
  return <PendingPage page={page as PageKey} />;
}
