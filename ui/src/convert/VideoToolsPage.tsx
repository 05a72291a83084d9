// The Video Tools list: the five tools as cards, each opening its page.
import {
  AudioOutlined,
  CompressOutlined,
  FileGifOutlined,
  FileTextOutlined,
  HighlightOutlined,
  RightOutlined,
} from '@ant-design/icons';
import type { ReactNode } from 'react';
import { useI18n } from '../shell/i18n/LanguageProvider';
import type { PageKey } from '../shell/navigation';
import { useProjectStore } from '../store/projectStore';
import './videoTools.css';
import type { TextKey } from '../shell/i18n/language';

interface ToolCard {
  page: PageKey;
  title: TextKey;
  description: TextKey;
  icon: ReactNode;
}

export const VIDEO_TOOLS: readonly ToolCard[] = [
  { page: 'gif', title: 'nav.videoToGif', description: 'videoTools.gifDescription', icon: <FileGifOutlined /> },
  { page: 'videoToAudio', title: 'nav.videoToAudio', description: 'videoTools.audioDescription', icon: <AudioOutlined /> },
  { page: 'watermark', title: 'nav.watermark', description: 'videoTools.watermarkDescription', icon: <HighlightOutlined /> },
  { page: 'copyExtract', title: 'nav.transcription', description: 'videoTools.transcriptionDescription', icon: <FileTextOutlined /> },
  { page: 'compressConvert', title: 'nav.compressConvert', description: 'videoTools.compressDescription', icon: <CompressOutlined /> },
];

export function VideoToolsPage() {
  const { t } = useI18n();
  const setActivePage = useProjectStore((s) => s.setActivePage);
  return (
    <div className="video-tools-home" data-testid="page-videoTools">
      <h2 className="tool-title">{t('nav.videoTools')}</h2>
      <div className="tool-description">{t('videoTools.homeDescription')}</div>
      <div className="video-tools-grid">
        {VIDEO_TOOLS.map((tool) => (
          <button
            key={tool.page}
            type="button"
            className="video-tool-card"
            aria-label={t('videoTools.openTool', { name: t(tool.title) })}
            onClick={() => setActivePage(tool.page)}
          >
            <span className="video-tool-icon">{tool.icon}</span>
            <span className="video-tool-text">
              <span className="video-tool-name">{t(tool.title)}</span>
              <span className="video-tool-desc">{t(tool.description)}</span>
            </span>
            <RightOutlined className="video-tool-arrow" />
          </button>
        ))}
      </div>
    </div>
  );
}
