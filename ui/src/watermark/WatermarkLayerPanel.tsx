// The add tab's side panel: new layers, presets, the layer list and the selected layer's editor.
import { DeleteOutlined, FileImageOutlined, FontSizeOutlined } from '@ant-design/icons';
import { Button, Card, Select, Space } from 'antd';
import { useI18n } from '../shell/i18n/LanguageProvider';
import { fileName } from './layers';
import { WatermarkLayerEditor } from './WatermarkLayerEditor';
import { useWatermarkStore, watermarkStore } from './watermarkStore';

export function WatermarkLayerPanel() {
  const { t } = useI18n();
  const store = watermarkStore.getState;
  const probe = useWatermarkStore((s) => s.probe);
  const running = useWatermarkStore((s) => s.running);
  const presets = useWatermarkStore((s) => s.presets);
  const layers = useWatermarkStore((s) => s.layers);
  const selectedLayer = useWatermarkStore((s) => s.selectedLayer);
  const layer = layers.find((l) => l.id === selectedLayer) ?? null;

  return (
    <Card title={t('watermark.layers')} className="wm-side-card">
      <div className="wm-stack">
        <Space wrap>
          <Button icon={<FontSizeOutlined />} onClick={() => void store().addLayer('text')} disabled={!probe || running}>
            {t('watermark.addText')}
          </Button>
          <Button icon={<FileImageOutlined />} onClick={() => void store().addLayer('image')} disabled={!probe || running}>
            {t('watermark.addImage')}
          </Button>
        </Space>
        <Select
          placeholder={t('watermark.applyPreset')}
          value={null}
          disabled={!probe || running}
          notFoundContent={t('watermark.noPresets')}
          options={presets.map((p) => ({ value: p.id, label: p.name }))}
          onChange={(id: string) => store().addFromPreset(id)}
          optionRender={(o) => (
            <div className="wm-preset-option">
              <span className="wm-ellipsis">{o.label}</span>
              <DeleteOutlined
                aria-label={t('watermark.deletePreset')}
                onClick={(e) => {
                  e.stopPropagation();
                  store().removePreset(String(o.value));
                }}
              />
            </div>
          )}
        />
        {layers.length === 0 ? (
          <div className="wm-muted">{t('watermark.noLayers')}</div>
        ) : (
          <ul className="wm-list">
            {layers.map((l) => (
              <li key={l.id} className={l.id === selectedLayer ? 'selected' : ''}>
                <button type="button" className="wm-list-item" onClick={() => store().selectLayer(l.id)}>
                  {l.kind === 'text'
                    ? t('watermark.layerText', { text: l.text })
                    : t('watermark.layerImage', { name: l.imagePath ? fileName(l.imagePath) : '-' })}
                </button>
                <Button
                  type="text"
                  size="small"
                  icon={<DeleteOutlined />}
                  aria-label={t('watermark.deleteLayer')}
                  onClick={() => store().removeLayer(l.id)}
                  disabled={running}
                />
              </li>
            ))}
          </ul>
        )}
        {layer && <WatermarkLayerEditor layer={layer} />}
      </div>
    </Card>
  );
}
