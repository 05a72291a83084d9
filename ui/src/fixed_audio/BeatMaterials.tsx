// The Beat Editor's materials column: unordered or ordered, the unordered pool or one card per
// shot with its bars and materials.
import { Button, Card, InputNumber, Radio, Space, Tag, Tooltip, Typography } from 'antd';
import { DeleteOutlined, DownOutlined, FolderOpenOutlined, PlusOutlined, RightOutlined } from '@ant-design/icons';
import { useStore } from 'zustand';
import { ImportProgressNotice } from '../tools/ImportProgressNotice';
import { useI18n } from '../shell/i18n/LanguageProvider';
import { secondsText } from './beatEditorLogic';
import type { BeatEditorStore } from './beatEditorStore';
import { useBeatMixStore } from './beatMixStore';
import type { BeatMaterial, BeatShot } from './beatTypes';

type Translate = ReturnType<typeof useI18n>['t'];


function MaterialList({ materials, onDelete, t }: { materials: BeatMaterial[]; onDelete: (id: string) => void; t: Translate }) {
  if (materials.length === 0) return <Typography.Text type="secondary">{t('beatMix.noMaterials')}</Typography.Text>;
  return (
    <ol className="beat-material-list" data-testid="beat-material-list">
      {materials.map((material, i) => (
        <li key={material.id} className="beat-material-row" data-testid="beat-material">
          <span className="beat-material-index">{i + 1}</span>
          <Tooltip title={material.file_path}>
            <span className="beat-material-name">{material.file_name}</span>
          </Tooltip>
          <span className="beat-material-duration">{secondsText(material.duration_ms)}s</span>
          <Button size="small" type="text" danger icon={<DeleteOutlined />} aria-label={t('common.delete')} onClick={() => onDelete(material.id)} />
        </li>
      ))}
    </ol>
  );
}

function AddButtons({ disabled, onFiles, onFolder, t }: { disabled: boolean; onFiles: () => void; onFolder: () => void; t: Translate }) {
  return (
    <Space wrap>
      <Button icon={<PlusOutlined />} disabled={disabled} onClick={onFiles} data-testid="beat-add-videos">
        {t('common.addVideos')}
      </Button>
      <Button icon={<FolderOpenOutlined />} disabled={disabled} onClick={onFolder} data-testid="beat-add-folder">
        {t('common.addFolder')}
      </Button>
    </Space>
  );
}

/** The add buttons' actions for a shot's pool, or the unordered pool. */
const addTo = (editor: BeatEditorStore, shotId: string | null) => ({
  onFiles: () => void editor.getState().addVideos(shotId, false),
  onFolder: () => void editor.getState().addVideos(shotId, true),
});

function ShotCard({ editor, shot, index }: { editor: BeatEditorStore; shot: BeatShot; index: number }) {
  const { t } = useI18n();
  const store = useBeatMixStore.getState;
  const open = useStore(editor, (s) => s.expanded.includes(shot.id));
  const importing = useStore(editor, (s) => s.importProgress !== null);
  const toggle = () => editor.getState().toggleShot(shot.id);
  return (
    <Card
      size="small"
      className="beat-shot"
      data-testid="beat-shot"
      title={
        <span className="beat-shot-title" onClick={toggle}>
          {open ? <DownOutlined /> : <RightOutlined />} {index + 1}. {t('beatMix.shot', { number: index + 1 })}{' '}
          <Tag>{shot.materials.length}</Tag>
        </span>
      }
      extra={<Button size="small" type="text" danger icon={<DeleteOutlined />} aria-label={t('common.delete')} onClick={() => store().removeShot(shot.id)} />}
    >
      {open && (
        <Space direction="vertical" style={{ width: '100%' }}>
          <label className="beat-field">
            <span>{t('beatMix.bars')}</span>
            <InputNumber
              min={1}
              max={128}
              value={shot.bars}
              onChange={(value) => store().setShotBars(shot.id, value === null ? 1 : Number(value))}
            />
          </label>
          <AddButtons disabled={importing} t={t} {...addTo(editor, shot.id)} />
          <MaterialList materials={shot.materials} onDelete={(id) => store().removeShotMaterial(shot.id, id)} t={t} />
        </Space>
      )}
    </Card>
  );
}

export function MaterialsColumn({ editor }: { editor: BeatEditorStore }) {
  const { t } = useI18n();
  const store = useBeatMixStore.getState;
  const mode = useBeatMixStore((s) => s.settings.mode);
  const orderedShots = useBeatMixStore((s) => s.orderedShots);
  const unorderedMaterials = useBeatMixStore((s) => s.unorderedMaterials);
  const importProgress = useStore(editor, (s) => s.importProgress);
  const importing = importProgress !== null;
  const materialCount = mode === 'ordered' ? orderedShots.length : unorderedMaterials.length;
  return (
    <Card size="small" title={`${t('beatMix.materials')} (${materialCount})`} className="beat-column">
      <Space direction="vertical" style={{ width: '100%' }}>
        <ImportProgressNotice progress={importProgress} />
        <label className="beat-field">
          <span>{t('beatMix.mode')}</span>
          <Radio.Group
            value={mode}
            onChange={(e) => store().updateSettings({ mode: e.target.value })}
            options={[
              { value: 'unordered', label: t('beatMix.unordered') },
              { value: 'ordered', label: t('beatMix.ordered') },
            ]}
            optionType="button"
          />
        </label>
        {mode === 'unordered' ? (
          <>
            <AddButtons disabled={importing} t={t} {...addTo(editor, null)} />
            <MaterialList materials={unorderedMaterials} onDelete={(id) => store().removeUnorderedMaterial(id)} t={t} />
          </>
        ) : (
          <>
            <Typography.Text type="secondary">{t('beatMix.orderedHint')}</Typography.Text>
            {orderedShots.map((shot, index) => (
              <ShotCard key={shot.id} editor={editor} shot={shot} index={index} />
            ))}
            <Button icon={<PlusOutlined />} onClick={() => editor.getState().addShot()} block>
              {t('beatMix.addShot')}
            </Button>
          </>
        )}
      </Space>
    </Card>
  );
}
