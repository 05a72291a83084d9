// Compress & Convert's parameters: the compression tab, the conversion tab, and the resolution and
// frame rate controls both share.
import { Alert, Card, InputNumber, Radio, Select, Slider, Tabs } from 'antd';
import { useStore } from 'zustand';
import { useI18n } from '../shell/i18n/LanguageProvider';
import { formatSize } from '../tools/toolCommands';
import { type CompressionSettings, type Mode, estimatedTotalBytes } from './compressLogic';
import type { CompressStore } from './compressStore';

type Shared = Pick<CompressionSettings, 'resolution_mode' | 'custom_width' | 'custom_height' | 'frame_rate_mode' | 'custom_fps'>;

function SharedControls({ value, onChange, disabled }: { value: Shared; onChange: (v: Partial<Shared>) => void; disabled: boolean }) {
  const { t } = useI18n();
  return (
    <>
      <div>{t('compress.resolutionScale')}</div>
      <Radio.Group
        disabled={disabled}
        value={value.resolution_mode}
        onChange={(e) => onChange({ resolution_mode: e.target.value })}
        options={[
          { value: 'original', label: t('compress.originalResolution') },
          { value: 'p720', label: '720p' },
          { value: 'p480', label: '480p' },
          { value: 'custom', label: t('compress.custom') },
        ]}
      />
      {value.resolution_mode === 'custom' && (
        <div className="tool-toolbar-actions">
          <InputNumber aria-label={t('compress.width')} disabled={disabled} min={64} max={7680} step={2} value={value.custom_width}
            onChange={(v) => onChange({ custom_width: v === null ? 1280 : Number(v) })} />
          <InputNumber aria-label={t('compress.height')} disabled={disabled} min={64} max={4320} step={2} value={value.custom_height}
            onChange={(v) => onChange({ custom_height: v === null ? 720 : Number(v) })} />
        </div>
      )}
      <div>{t('compress.frameRateAdjust')}</div>
      <Radio.Group
        disabled={disabled}
        value={value.frame_rate_mode}
        onChange={(e) => onChange({ frame_rate_mode: e.target.value })}
        options={[
          { value: 'original', label: t('compress.originalFrameRate') },
          { value: 'fps30', label: '30fps' },
          { value: 'fps24', label: '24fps' },
          { value: 'custom', label: t('compress.custom') },
        ]}
      />
      {value.frame_rate_mode === 'custom' && (
        <InputNumber aria-label="fps" disabled={disabled} min={1} max={120} suffix="fps" value={value.custom_fps}
          onChange={(v) => onChange({ custom_fps: v === null ? 30 : Number(v) })} />
      )}
    </>
  );
}

function CompressionTab({ store }: { store: CompressStore }) {
  const { t } = useI18n();
  const compression = useStore(store, (s) => s.compression);
  const rows = useStore(store, (s) => s.rows);
  const running = useStore(store, (s) => s.running);
  const estimate = estimatedTotalBytes(rows, compression);
  const setCompression = store.getState().updateCompression;
  return (
    <div className="tool-stack">
      <div>{t('compress.compressionMethod')}</div>
      <Radio.Group
        disabled={running}
        optionType="button"
        value={compression.method}
        onChange={(e) => setCompression({ method: e.target.value })}
        options={[
          { value: 'target_size', label: t('compress.targetSize') },
          { value: 'bitrate', label: t('compress.bitrate') },
          { value: 'quality', label: t('compress.qualityCrf') },
        ]}
      />
      {compression.method === 'target_size' && (
        <label>
          {t('compress.singleTargetSize')}
          <InputNumber disabled={running} min={1} max={20480} suffix="MB" value={compression.target_size_mb}
            onChange={(v) => setCompression({ target_size_mb: v === null ? 10 : Number(v) })} />
        </label>
      )}
      {compression.method === 'bitrate' && (
        <>
          <label>
            {t('compress.targetBitrate')}
            <InputNumber disabled={running} min={160} max={50000} step={100} suffix="kbps" value={compression.video_bitrate_kbps}
              onChange={(v) => setCompression({ video_bitrate_kbps: v === null ? 1200 : Number(v) })} />
          </label>
          <Slider disabled={running} min={160} max={12000} step={100} value={compression.video_bitrate_kbps}
            onChange={(v) => setCompression({ video_bitrate_kbps: v })} />
          {estimate !== null && <div>{t('compress.estimatedTotal', { size: formatSize(estimate) })}</div>}
        </>
      )}
      {compression.method === 'quality' && (
        <>
          <div>{t('compress.crfValue')}</div>
          <Slider disabled={running} min={0} max={51} value={compression.crf}
            marks={{ 18: t('compress.high'), 23: t('compress.default'), 32: t('compress.small') }}
            onChange={(v) => setCompression({ crf: v })} />
          <InputNumber disabled={running} min={0} max={51} value={compression.crf}
            onChange={(v) => setCompression({ crf: v === null ? 23 : Number(v) })} />
        </>
      )}
      <SharedControls value={compression} disabled={running} onChange={setCompression} />
    </div>
  );
}

function ConversionTab({ store }: { store: CompressStore }) {
  const { t } = useI18n();
  const conversion = useStore(store, (s) => s.conversion);
  const running = useStore(store, (s) => s.running);
  const isGif = conversion.output_format === 'gif';
  const setConversion = store.getState().updateConversion;
  return (
    <div className="tool-stack">
      <label>
        {t('compress.outputFormat')}
        <Select disabled={running} value={conversion.output_format} style={{ minWidth: 120 }}
          onChange={(v) => setConversion({ output_format: v })}
          options={[
            { value: 'mp4', label: 'MP4' }, { value: 'mov', label: 'MOV' }, { value: 'avi', label: 'AVI' },
            { value: 'mkv', label: 'MKV' }, { value: 'webm', label: 'WebM' }, { value: 'gif', label: 'GIF' },
          ]} />
      </label>
      <label>
        {t('compress.videoEncoder')}
        <Select disabled={running || isGif || conversion.output_format === 'webm'} value={conversion.video_encoder} style={{ minWidth: 120 }}
          onChange={(v) => setConversion({ video_encoder: v })}
          options={[{ value: 'h264', label: 'H.264' }, { value: 'h265', label: 'H.265' }]} />
      </label>
      <label>
        {t('compress.audioEncoder')}
        <Select disabled={running || isGif} value={conversion.audio_encoder} style={{ minWidth: 140 }}
          onChange={(v) => setConversion({ audio_encoder: v })}
          options={[
            { value: 'aac', label: 'AAC' }, { value: 'mp3', label: 'MP3' }, { value: 'opus', label: 'Opus' },
            { value: 'copy', label: t('compress.copyAudio') }, { value: 'none', label: t('compress.noAudio') },
          ]} />
      </label>
      <div>{t('compress.qualityLevel')}</div>
      <Radio.Group disabled={running} value={conversion.quality} onChange={(e) => setConversion({ quality: e.target.value })}
        options={[
          { value: 'draft', label: t('compress.qualityFast') },
          { value: 'standard', label: t('compress.qualityStandard') },
          { value: 'high', label: t('compress.qualityHd') },
        ]} />
      <SharedControls value={conversion} disabled={running} onChange={setConversion} />
      {isGif && <Alert type="info" showIcon message={t('compress.gifHint')} />}
    </div>
  );
}

export function ParametersCard({ store }: { store: CompressStore }) {
  const { t } = useI18n();
  const mode = useStore(store, (s) => s.mode);
  const running = useStore(store, (s) => s.running);
  const compressTab = <CompressionTab store={store} />;
  const convertTab = <ConversionTab store={store} />;
  return (
    <Card title={t('compress.parameters')} className="span-2">
      <Tabs activeKey={mode} onChange={(k) => store.getState().switchTab(k as Mode)}
        items={[
          { key: 'compress', label: t('compress.videoCompression'), children: compressTab, disabled: running },
          { key: 'convert', label: t('compress.formatConversion'), children: convertTab, disabled: running },
        ]} />
    </Card>
  );
}
