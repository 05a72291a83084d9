// The remove tab's side panel: how regions are cleaned and the list of regions drawn.
import { DeleteOutlined } from '@ant-design/icons';
import { Button, Card, Segmented } from 'antd';
import { useI18n } from '../shell/i18n/LanguageProvider';
import type { RemovalMode } from './layers';
import { useWatermarkStore, watermarkStore } from './watermarkStore';

export function WatermarkRegionPanel() {
  const { t } = useI18n();
  const store = watermarkStore.getState;
  const mode = useWatermarkStore((s) => s.mode);
  const running = useWatermarkStore((s) => s.running);
  const regions = useWatermarkStore((s) => s.regions);
  const selectedRegion = useWatermarkStore((s) => s.selectedRegion);

  return (
    <Card title={t('watermark.regions')} className="wm-side-card">
      <div className="wm-stack">
        <label>
          {t('watermark.mode')}
          <Segmented
            value={mode}
            options={[
              { value: 'repair', label: t('watermark.modeRepair') },
              { value: 'blur', label: t('watermark.modeBlur') },
              { value: 'pixelate', label: t('watermark.modePixelate') },
            ]}
            onChange={(v) => store().setMode(v as RemovalMode)}
            disabled={running}
          />
        </label>
        {regions.length === 0 ? (
          <div className="wm-muted">{t('watermark.noRegions')}</div>
        ) : (
          <ul className="wm-list">
            {regions.map((r, i) => (
              <li key={r.id} className={r.id === selectedRegion ? 'selected' : ''}>
                <button type="button" className="wm-list-item" onClick={() => store().selectRegion(r.id)}>
                  {t('watermark.region', { index: i + 1, x: r.x, y: r.y, width: r.width, height: r.height })}
                </button>
                <Button
                  type="text"
                  size="small"
                  icon={<DeleteOutlined />}
                  aria-label={t('watermark.deleteRegion')}
                  onClick={() => store().removeRegion(r.id)}
                  disabled={running}
                />
              </li>
            ))}
          </ul>
        )}
      </div>
    </Card>
  );
}
