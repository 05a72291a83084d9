// The Watermark page: pick a video, place image and text layers (or mark regions) on its
// first frame, and render a new copy with the layers burnt in or the regions cleaned. The
// state is the page store's (watermarkStore); the panels read it from there.
import { VideoCameraOutlined } from '@ant-design/icons';
import { Button, Card, Empty, Tabs } from 'antd';
import { useI18n } from '../shell/i18n/LanguageProvider';
import { ToolToolbar } from '../convert/BackToVideoTools';
import { formatClock } from '../tools/toolCommands';
import '../convert/videoTools.css';
import { fileName } from './layers';
import { WatermarkFrame } from './WatermarkFrame';
import { WatermarkLayerPanel } from './WatermarkLayerPanel';
import { WatermarkDialogs, WatermarkOutput } from './WatermarkOutput';
import { WatermarkRegionPanel } from './WatermarkRegionPanel';
import { type WatermarkTab, useWatermarkStore, watermarkStore } from './watermarkStore';
import './watermark.css';

export function WatermarkPage() {
  const { t } = useI18n();
  const store = watermarkStore.getState;
  const tab = useWatermarkStore((s) => s.tab);
  const probe = useWatermarkStore((s) => s.probe);
  const selecting = useWatermarkStore((s) => s.selecting);
  const running = useWatermarkStore((s) => s.running);

  return (
    <div className="video-tool-page wm-page" data-testid="page-watermark">
      <ToolToolbar
        title={t('watermark.title')}
        description={t('watermark.description')}
        actions={
          <>
            <Button onClick={() => store().reset()} disabled={running}>
              {t('watermark.reset')}
            </Button>
            <Button type="primary" onClick={() => void store().start()} loading={running} disabled={!probe}>
              {t(tab === 'add' ? 'watermark.startAdd' : 'watermark.startRemove')}
            </Button>
          </>
        }
      />
      <Tabs
        activeKey={tab}
        onChange={(k) => store().setTab(k as WatermarkTab)}
        items={[
          { key: 'add', label: t('watermark.tabAdd') },
          { key: 'remove', label: t('watermark.tabRemove') },
        ]}
      />
      <div className="wm-grid">
        <Card title={t('watermark.videoFile')} className="wm-side-card">
          <div className="wm-stack">
            <Button icon={<VideoCameraOutlined />} onClick={() => void store().selectVideo()} loading={selecting} disabled={running}>
              {t('watermark.selectVideo')}
            </Button>
            {probe ? (
              <>
                <div className="wm-ellipsis" title={probe.input_path}>
                  {fileName(probe.input_path)}
                </div>
                <div className="wm-muted">{t('watermark.resolution', { width: probe.width, height: probe.height })}</div>
                <div className="wm-muted">{t('watermark.duration', { time: formatClock(probe.duration_ms) })}</div>
                {probe.rotation !== 0 && <div className="wm-muted">{t('watermark.rotation', { degrees: probe.rotation })}</div>}
              </>
            ) : (
              <Empty image={Empty.PRESENTED_IMAGE_SIMPLE} description={t('watermark.formatHint')} />
            )}
          </div>
        </Card>
        <WatermarkFrame />
        {tab === 'add' ? <WatermarkLayerPanel /> : <WatermarkRegionPanel />}
        <WatermarkOutput />
      </div>
      <WatermarkDialogs />
    </div>
  );
}
