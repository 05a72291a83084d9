// The Beat Editor: one track analysed for beats, its cut markers reviewed, video materials added,
// and beat-cut plans sent to the render queue shared with the fixed-audio remix.
import { useRef, useState } from 'react';
import { Alert, Space, Spin, Tag, message } from 'antd';
import { useStore } from 'zustand';
import { useI18n } from '../shell/i18n/LanguageProvider';
import { createBeatEditorStore } from './beatEditorStore';
import { useBeatMixStore } from './beatMixStore';
import { MaterialsColumn } from './BeatMaterials';
import { SettingsColumn } from './BeatSettings';
import { TrackColumn, useBeatCuts } from './BeatTrack';
import { useFixedAudioStore } from './fixedAudioStore';
import '../queue/jobs.css';
import './beat.css';

export function BeatEditorPage() {
  const { t } = useI18n();
  const player = useRef<HTMLAudioElement | null>(null);
  const [editor] = useState(() =>
    createBeatEditorStore({
      beat: useBeatMixStore.getState,
      tasks: useFixedAudioStore.getState,
      success: (text) => void message.success(text),
      seekPlayer: (ms) => {
        if (player.current) player.current.currentTime = ms / 1000;
      },
    }),
  );
  const busy = useStore(editor, (s) => s.busy);
  const error = useStore(editor, (s) => s.error);
  const analysis = useBeatMixStore((s) => s.analysis);
  const cutPlan = useBeatCuts().plan;

  return (
    <div className="jobs-page" data-testid="page-beatMixEditor">
      <header className="jobs-head">
        <div className="jobs-head-text">
          <h2 className="jobs-title">{t('beatMix.title')}</h2>
          <p className="jobs-description">{t('beatMix.description')}</p>
        </div>
        <Space wrap>
          {analysis && <Tag color="blue" data-testid="beat-bpm">{`${analysis.bpm.toFixed(1)} BPM`}</Tag>}
          {cutPlan && <Tag data-testid="beat-clip-count">{t('beatMix.clipCount', { count: cutPlan.cutsMs.length - 1 })}</Tag>}
        </Space>
      </header>
      {error && <Alert type="error" showIcon closable message={error} onClose={() => editor.getState().setError('')} data-testid="beat-error" />}
      <Spin spinning={busy} tip={t('beatMix.processing')}>
        <div className="beat-columns">
          <MaterialsColumn editor={editor} />
          <TrackColumn editor={editor} player={player} />
          <SettingsColumn editor={editor} />
        </div>
      </Spin>
    </div>
  );
}
