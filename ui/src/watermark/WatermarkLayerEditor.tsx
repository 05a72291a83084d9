// The selected layer's fields: text or picture, look, motion, and keeping it as a preset.
import { Button, ColorPicker, Input, InputNumber, Segmented, Slider, Space } from 'antd';
import { useI18n } from '../shell/i18n/LanguageProvider';
import { FONT_SIZE_RANGE, SPEED_RANGE, type WatermarkLayer, fileName } from './layers';
import { useWatermarkStore, watermarkStore } from './watermarkStore';

export function WatermarkLayerEditor({ layer }: { layer: WatermarkLayer }) {
  const { t } = useI18n();
  const store = watermarkStore.getState;
  const running = useWatermarkStore((s) => s.running);
  const presetName = useWatermarkStore((s) => s.presetName);
  const patch = (fields: Partial<WatermarkLayer>) => store().patchLayer(layer.id, fields);

  return (
    <div className="wm-stack" data-testid="watermark-layer-editor">
      {layer.kind === 'text' ? (
        <>
          <label>
            {t('watermark.text')}
            <Input.TextArea
              value={layer.text}
              autoSize={{ minRows: 1, maxRows: 4 }}
              placeholder={t('watermark.textPlaceholder')}
              onChange={(e) => patch({ text: e.target.value })}
              disabled={running}
            />
          </label>
          <label>
            {t('watermark.fontSize')}
            <InputNumber
              min={FONT_SIZE_RANGE[0]}
              max={FONT_SIZE_RANGE[1]}
              value={layer.fontSize}
              onChange={(v) => patch({ fontSize: v ?? FONT_SIZE_RANGE[0] })}
              disabled={running}
            />
          </label>
          <label>
            {t('watermark.color')}
            <ColorPicker
              value={layer.color}
              disabledAlpha
              onChange={(c) => patch({ color: c.toHexString().slice(0, 7).toUpperCase() })}
              disabled={running}
            />
          </label>
        </>
      ) : (
        <>
          <div className="wm-image-row">
            <span className="wm-ellipsis">{layer.imagePath ? fileName(layer.imagePath) : t('watermark.noImage')}</span>
            <Button size="small" onClick={() => void store().replaceImage(layer)} disabled={running}>
              {t('watermark.selectImage')}
            </Button>
          </div>
          <label>
            {t('watermark.width')}
            <InputNumber
              min={8}
              max={4096}
              value={layer.width}
              onChange={(v) => patch({ width: v ?? 8 })}
              disabled={running}
            />
          </label>
        </>
      )}
      <label>
        {t('watermark.opacity')}
        <Slider min={0} max={1} step={0.05} value={layer.opacity} onChange={(v) => patch({ opacity: v })} disabled={running} />
      </label>
      <label>
        {t('watermark.motion')}
        <Segmented
          value={layer.motion}
          options={[
            { value: 'static', label: t('watermark.static') },
            { value: 'moving', label: t('watermark.moving') },
          ]}
          onChange={(v) => patch({ motion: v as WatermarkLayer['motion'] })}
          disabled={running}
        />
      </label>
      {layer.motion === 'moving' && (
        <label>
          {t('watermark.speed')}
          <InputNumber
            min={SPEED_RANGE[0]}
            max={SPEED_RANGE[1]}
            value={layer.speed}
            onChange={(v) => patch({ speed: v ?? SPEED_RANGE[0] })}
            disabled={running}
          />
        </label>
      )}
      <div className="wm-muted">{t('watermark.position', { x: Math.round(layer.x), y: Math.round(layer.y) })}</div>
      <Space.Compact>
        <Input
          value={presetName}
          placeholder={t('watermark.presetName')}
          onChange={(e) => store().setPresetName(e.target.value)}
          maxLength={60}
        />
        <Button onClick={() => store().keepPreset()} disabled={!presetName.trim()}>
          {t('watermark.savePreset')}
        </Button>
      </Space.Compact>
    </div>
  );
}
