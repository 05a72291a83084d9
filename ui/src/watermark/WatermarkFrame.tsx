// The Watermark page's first frame, with the layers or regions of the open tab drawn over it.
import { Card, Spin } from 'antd';
import { useMemo } from 'react';
import { useI18n } from '../shell/i18n/LanguageProvider';
import { PreviewStage } from './PreviewStage';
import { useWatermarkStore, watermarkStore } from './watermarkStore';

export function WatermarkFrame() {
  const { t } = useI18n();
  const store = watermarkStore.getState;
  const tab = useWatermarkStore((s) => s.tab);
  const probe = useWatermarkStore((s) => s.probe);
  const previewState = useWatermarkStore((s) => s.previewState);
  const frameUrl = useWatermarkStore((s) => s.frameUrl);
  const imageUrls = useWatermarkStore((s) => s.imageUrls);
  const layers = useWatermarkStore((s) => s.layers);
  const selectedLayer = useWatermarkStore((s) => s.selectedLayer);
  const regions = useWatermarkStore((s) => s.regions);
  const selectedRegion = useWatermarkStore((s) => s.selectedRegion);
  const frame = useMemo(() => ({ width: probe?.width ?? 0, height: probe?.height ?? 0 }), [probe]);

  return (
    <Card title={t('watermark.preview')} className="wm-preview-card">
      {previewState === 'ready' && frameUrl ? (
        <PreviewStage
          imageUrl={frameUrl}
          frame={frame}
          mode={tab === 'add' ? 'layers' : 'regions'}
          layers={layers}
          imageUrls={imageUrls}
          selectedLayer={selectedLayer}
          onSelectLayer={store().selectLayer}
          onLayerChange={store().patchLayer}
          regions={regions}
          selectedRegion={selectedRegion}
          onSelectRegion={store().selectRegion}
          onRegionChange={store().changeRegion}
          onRegionDrawn={store().drawRegion}
          onRegionDelete={store().removeRegion}
          deleteRegionLabel={t('watermark.deleteRegion')}
        />
      ) : (
        <div className="wm-placeholder">
          {previewState === 'loading' ? (
            <Spin tip={t('watermark.previewLoading')}>
              <div className="wm-spin-room" />
            </Spin>
          ) : (
            t(previewState === 'failed' ? 'watermark.previewFailed' : 'watermark.previewEmpty')
          )}
        </div>
      )}
      <div className="wm-hint">{t(tab === 'add' ? 'watermark.dragHint' : 'watermark.regionHint')}</div>
    </Card>
  );
}
