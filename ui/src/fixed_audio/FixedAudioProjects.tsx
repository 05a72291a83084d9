// The Fixed-Audio Editor's projects: the sidebar of saved projects, the toolbar that saves, renames
// and deletes the active one, and the dialog that names a new or renamed project.
import { Button, Dropdown, Input, Modal, Space, Tooltip, Typography } from 'antd';
import { MenuFoldOutlined, MenuUnfoldOutlined, MoreOutlined } from '@ant-design/icons';
import { useI18n } from '../shell/i18n/LanguageProvider';
import { projectIsUnsaved } from './fixedAudioEditorActions';
import { useFixedAudioStore } from './fixedAudioStore';
import type { EditorHandlers } from './editorHandlers';

type Translate = ReturnType<typeof useI18n>['t'];

/** The open name dialog: a new project or the active one renamed. */
export type NameDialog = { mode: 'new' | 'rename'; name: string } | null;

export function confirmDiscard(t: Translate): Promise<boolean> {
  return new Promise((resolve) => {
    Modal.confirm({
      title: t('fixedAudio.projectUnsavedTitle'),
      content: t('fixedAudio.projectUnsavedDescription'),
      okText: t('fixedAudio.projectDiscardAndContinue'),
      okButtonProps: { danger: true },
      cancelText: t('common.cancel'),
      onOk: () => resolve(true),
      onCancel: () => resolve(false),
    });
  });
}

export function ProjectSidebar({ handlers, onNewProject }: { handlers: EditorHandlers; onNewProject: () => void }) {
  const { t, formatDateTime } = useI18n();
  const projects = useFixedAudioStore((s) => s.projects);
  const activeId = useFixedAudioStore((s) => s.activeProjectId);
  const unsaved = useFixedAudioStore(projectIsUnsaved);
  return (
    <aside className="fixed-audio-sidebar" data-testid="fixed-audio-projects">
      <div className="fixed-audio-sidebar-head">
        <Typography.Text strong>{t('fixedAudio.projectArchives')}</Typography.Text>
        <Button type="link" size="small" onClick={onNewProject} data-testid="fixed-audio-project-new">
          {t('fixedAudio.projectNew')}
        </Button>
      </div>
      {projects.map((project) => (
        <Tooltip key={project.id} title={project.name} placement="right">
          <button
            type="button"
            className={`fixed-audio-project${project.id === activeId ? ' is-active' : ''}`}
            aria-current={project.id === activeId}
            data-testid="fixed-audio-project"
            onClick={() => void handlers.switchProject(project.id)}
          >
            <span className="fixed-audio-project-name">{project.name}</span>
            <span className="fixed-audio-project-time">{formatDateTime(project.updated_at)}</span>
            {project.id === activeId && unsaved && (
              <span className="fixed-audio-unsaved-dot" role="img" aria-label={t('fixedAudio.projectUnsaved')} title={t('fixedAudio.projectUnsaved')} />
            )}
          </button>
        </Tooltip>
      ))}
      <Typography.Text type="secondary" className="fixed-audio-hint">
        {t('fixedAudio.projectPathsOnly')}
      </Typography.Text>
    </aside>
  );
}

export function ProjectToolbar(props: { handlers: EditorHandlers; sidebar: boolean; onToggleSidebar: () => void; onRename: (name: string) => void }) {
  const { handlers, sidebar } = props;
  const { t } = useI18n();
  const unsaved = useFixedAudioStore(projectIsUnsaved);
  const activeProject = useFixedAudioStore((s) => s.projects.find((p) => p.id === s.activeProjectId));
  const deleteActive = () =>
    Modal.confirm({
      title: t('fixedAudio.projectDeleteTitle', { name: activeProject?.name ?? '' }),
      content: t('fixedAudio.projectDeleteDescription'),
      okText: t('common.delete'),
      okButtonProps: { danger: true },
      cancelText: t('common.cancel'),
      onOk: handlers.deleteProject,
    });
  return (
    <div className="fixed-audio-toolbar">
      <div className="fixed-audio-heading">
        <Typography.Title level={4}>{t('fixedAudio.title')}</Typography.Title>
        <Typography.Text type="secondary">{t('fixedAudio.description')}</Typography.Text>
        <div className="fixed-audio-project-state" data-testid="fixed-audio-project-state">
          {activeProject?.name ?? t('fixedAudio.projectDefaultName', { number: 1 })} · {t(unsaved ? 'fixedAudio.projectUnsaved' : 'fixedAudio.projectSaved')}
        </div>
      </div>
      <Space>
        <Button
          icon={sidebar ? <MenuFoldOutlined /> : <MenuUnfoldOutlined />}
          onClick={props.onToggleSidebar}
        >
          {t(sidebar ? 'fixedAudio.projectCollapse' : 'fixedAudio.projectExpand')}
        </Button>
        <Button type="primary" onClick={handlers.saveProject} data-testid="fixed-audio-project-save">
          {t('fixedAudio.projectSave')}
        </Button>
        <Dropdown
          menu={{
            items: [
              { key: 'rename', label: t('fixedAudio.projectRename') },
              { key: 'delete', label: t('fixedAudio.projectDelete'), danger: true },
            ],
            onClick: ({ key }) => {
              if (key === 'rename') props.onRename(activeProject?.name ?? '');
              else deleteActive();
            },
          }}
        >
          <Button icon={<MoreOutlined />} aria-label={t('fixedAudio.projectMore')} />
        </Dropdown>
      </Space>
    </div>
  );
}

export function ProjectNameDialog({ dialog, setDialog, handlers }: { dialog: NameDialog; setDialog: React.Dispatch<React.SetStateAction<NameDialog>>; handlers: EditorHandlers }) {
  const { t } = useI18n();
  const confirmDialog = () => {
    if (dialog && handlers.confirmName(dialog.mode, dialog.name)) setDialog(null);
  };
  return (
    <Modal
      open={dialog !== null}
      title={t(dialog?.mode === 'rename' ? 'fixedAudio.projectRename' : 'fixedAudio.projectNew')}
      okText={t(dialog?.mode === 'rename' ? 'common.save' : 'fixedAudio.projectCreate')}
      cancelText={t('common.cancel')}
      onOk={confirmDialog}
      onCancel={() => setDialog(null)}
      destroyOnHidden
    >
      <Input
        autoFocus
        maxLength={80}
        value={dialog?.name ?? ''}
        placeholder={t('fixedAudio.projectName')}
        onChange={(e) => setDialog((d) => (d ? { ...d, name: e.target.value } : d))}
        onPressEnter={confirmDialog}
        data-testid="fixed-audio-project-name"
      />
    </Modal>
  );
}
