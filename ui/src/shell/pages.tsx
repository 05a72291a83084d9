// The page switch: one view per page key. Pages that have not been built yet show an empty state.
import { Empty } from 'antd';
import { EditorLayout } from '../editor/EditorPage';
import type { LanguageCode } from './i18n/language';
import { useI18n } from './i18n/LanguageProvider';
import type { PageKey } from './navigation';
import { usePageFault } from './pageFault';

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

// Temporary wording: it goes away page by page as the pages arrive.
const comingLater: Record<LanguageCode, string> = {
  'zh-CN': '此页面将在后续版本中提供。',
  'zh-TW': '此頁面將在後續版本中提供。',
  'en-US': 'This page arrives in a later version.',
};

function PendingPage({ page }: { page: PageKey }) {
  const { t, language } = useI18n();
  return (
    <div className="pending-page" data-testid={`page-${page}`}>
      <Empty
        image={Empty.PRESENTED_IMAGE_SIMPLE}
        description={
          <>
            <div className="pending-page-title">{t(pageTitleKey[page])}</div>
            <div className="pending-page-note">{comingLater[language]}</div>
          </>
        }
      />
    </div>
  );
}

export function PageView({ page }: { page: string }) {
  usePageFault(page);
  if (!(page in pageTitleKey)) return null;
  if (page === 'editor') return <EditorLayout />;
  return <PendingPage page={page as PageKey} />;
}
