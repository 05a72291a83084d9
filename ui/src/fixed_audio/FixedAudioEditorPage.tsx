// The Fixed-Audio Editor: named projects, the audio or audio pool, background music, ordered shots
// or a material pool, settings, the plans, and the batch that queues them as render tasks.
import { Alert, Card, message } from 'antd';
import { useMemo, useRef, useState } from 'react';
import { ImportProgressNotice } from '../tools/ImportProgressNotice';
import { useImportRunner } from '../tools/useImportRunner';
import { useI18n } from '../shell/i18n/LanguageProvider';
import { useFixedAudioStore } from './fixedAudioStore';
import { editorHandlers } from './editorHandlers';
import { editorFigures } from './editorView';
import { AudioCard, AudioModeCard, BackgroundMusicCard, ShotModeCard } from './FixedAudioAudio';
import { OutputCard, PlansCard } from './FixedAudioPlans';
import { type NameDialog, ProjectNameDialog, ProjectSidebar, ProjectToolbar, confirmDiscard } from './FixedAudioProjects';
import { SettingsCards } from './FixedAudioSettings';
import { MaterialList, OrderedShotsCard, PoolButtons } from './FixedAudioShots';
import './fixedAudio.css';

export function FixedAudioEditorPage() {
  const { t } = useI18n();
  const store = useFixedAudioStore.getState;
  const { progress, runImport } = useImportRunner();
  const [sidebar, setSidebar] = useState(true);
  const [dialog, setDialog] = useState<NameDialog>(null);
  const [busy, setBusyState] = useState({ audio: false, music: false });
  const player = useRef<HTMLAudioElement | null>(null);

  const state = useFixedAudioStore();
  const figures = useMemo(() => editorFigures(state), [state]);

  const handlers = useMemo(() => {
    const base = editorHandlers({
      t,
      store,
      notify: { success: (text) => void message.success(text), warning: (text) => void message.warning(text), error: (text) => void message.error(text) },
      confirmDiscard: () => confirmDiscard(t),
      runImport,
      setBusy: (which, on) => setBusyState((old) => ({ ...old, [which]: on })),
      pausePlayer: () => player.current?.pause(),
    });
    return {
      ...base,
      openNewProject: async () => {
        const name = await base.newProject();
        if (name !== null) setDialog({ mode: 'new', name });
      },
    };
  }, [t, runImport, store]);

  const importing = progress !== null;
  const materialsInUse = figures.materialsInUse.length;

  return (
    <div className={`fixed-audio-page${sidebar ? '' : ' is-collapsed'}`} data-testid="page-fixedAudioEditor">
      {sidebar && <ProjectSidebar handlers={handlers} onNewProject={() => void handlers.openNewProject()} />}
      <div className="fixed-audio-main">
        <ProjectToolbar
          handlers={handlers}
          sidebar={sidebar}
          onToggleSidebar={() => setSidebar((shown) => !shown)}
          onRename={(name) => setDialog({ mode: 'rename', name })}
        />

        <ImportProgressNotice progress={progress} />

        <AudioModeCard />

        <AudioCard handlers={handlers} busy={busy.audio} importing={importing} player={player} />
        <BackgroundMusicCard handlers={handlers} busy={busy.music} importing={importing} />

        <ShotModeCard />

        {state.mode === 'ordered' ? (
          <OrderedShotsCard figures={figures} importing={importing} handlers={handlers} />
        ) : (
          <Card size="small" title={t('fixedAudio.unorderedPool')}>
            <PoolButtons
              count={state.unorderedMaterials.length}
              importing={importing}
              onAddFiles={() => void handlers.addVideos(null, false)}
              onAddFolder={() => void handlers.addVideos(null, true)}
              onClear={() => store().clearUnorderedMaterials()}
            />
            <MaterialList materials={state.unorderedMaterials} onRemove={(id) => store().removeUnorderedMaterial(id)} />
          </Card>
        )}

        {materialsInUse >= 1 && materialsInUse <= 3 && <Alert type="warning" showIcon message={t('fixedAudio.materialLowWarning')} />}

        <SettingsCards audiosInUse={figures.audiosInUse.length} />
        <PlansCard handlers={handlers} />
        <OutputCard handlers={handlers} figures={figures} />
      </div>

      <ProjectNameDialog dialog={dialog} setDialog={setDialog} handlers={handlers} />
    </div>
  );
}
