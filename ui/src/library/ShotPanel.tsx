import { useMemo } from 'react';
import { Button, Empty, Popconfirm, message } from 'antd';
import { PlusOutlined } from '@ant-design/icons';
import { errorMessage } from '../shell/ipc';
import { useI18n } from '../shell/i18n/LanguageProvider';
import { useProjectStore } from '../store/projectStore';
import { shortestPoolMaterials } from '../store/snapshotEdits';
import { ImportProgressNotice } from '../tools/ImportProgressNotice';
import { cardFloorPx } from './MaterialChipList';
import { ShotCard } from './ShotCard';
import { cardMaterialsByGroup, orderedShots } from './shotLogic';

const noMaterials: never[] = [];

export function ShotPanel() {
  const { t } = useI18n();
  const snapshot = useProjectStore((s) => s.snapshot);
  const selectedShotId = useProjectStore((s) => s.selectedShotId);
  const importProgress = useProjectStore((s) => s.importProgress);
  const addShot = useProjectStore((s) => s.addShot);
  const clearShotConfiguration = useProjectStore((s) => s.clearShotConfiguration);
  // Made once per list of materials and links, not per card or per edit elsewhere: each card
  // keeps the same list while its materials stand.
  const assets = snapshot?.assets;
  const links = snapshot?.shot_asset_links;
  const pools = useMemo(
    () =>
      assets && links
        ? { materials: cardMaterialsByGroup({ assets, shot_asset_links: links }), shortest: shortestPoolMaterials({ assets, shot_asset_links: links }) }
        : null,
    [assets, links],
  );
  if (!snapshot || !pools) return null;

  const shots = orderedShots(snapshot);
  // Where each card starts at the least, for the chips its first render mounts.
  let belowPx = 0;
  const cards = shots.map((group) => {
    const materials = pools.materials.get(group.id) ?? noMaterials;
    const card = { group, materials, belowPx };
    belowPx += cardFloorPx(materials.length);
    return card;
  });
  const nothingToClear = snapshot.shot_groups.length === 0 && snapshot.assets.length === 0;

  const clearAll = async () => {
    try {
      await clearShotConfiguration();
      message.success(t('shot.cleared'));
    } catch (err) {
      message.error(errorMessage(err));
    }
  };

  return (
    <section className="editor-panel shot-panel" data-testid="shot-panel">
      <header className="editor-panel-head">
        <h2 className="editor-panel-title">{t('shot.configuration')}</h2>
        <div className="editor-panel-actions">
          <Popconfirm
            title={t('shot.clearTitle')}
            description={<div className="confirm-text">{t('shot.clearDescription')}</div>}
            okText={t('common.clearAll')}
            cancelText={t('common.cancel')}
            okButtonProps={{ danger: true }}
            onConfirm={clearAll}
          >
            <Button size="small" danger disabled={nothingToClear}>
              {t('common.clearAll')}
            </Button>
          </Popconfirm>
          <Button size="small" icon={<PlusOutlined />} onClick={() => addShot().catch((err) => message.error(errorMessage(err)))}>
            {t('shot.add')}
          </Button>
        </div>
      </header>
      <ImportProgressNotice progress={importProgress} />
      <div className="editor-panel-body">
        {shots.length === 0 ? (
          <Empty image={Empty.PRESENTED_IMAGE_SIMPLE} description={t('shot.empty')} />
        ) : (
          cards.map(({ group, materials, belowPx: below }, index) => (
            <ShotCard
              key={group.id}
              group={group}
              materials={materials}
              belowPx={below}
              maxMs={pools.shortest.get(group.id) ?? null}
              previousId={shots[index - 1]?.id ?? null}
              nextId={shots[index + 1]?.id ?? null}
              selected={selectedShotId === group.id}
              importing={importProgress !== null}
            />
          ))
        )}
      </div>
    </section>
  );
}
