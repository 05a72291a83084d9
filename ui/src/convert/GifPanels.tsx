// The GIF page's other cards: the video file and its facts, the trim boxes, rate and width, and the
// output folder and file name.
import { Alert, Button, Card, Input, InputNumber } from 'antd';
import { useStore } from 'zustand';
import { useI18n } from '../shell/i18n/LanguageProvider';
import { formatClock } from '../tools/toolCommands';
import { GIF_DEFAULTS, type GifStore, gifMax } from './gifStore';

export function VideoFileCard({ store }: { store: GifStore }) {
  const { t } = useI18n();
  const probe = useStore(store, (s) => s.probe);
  const selecting = useStore(store, (s) => s.selecting);
  const converting = useStore(store, (s) => s.converting);
  return (
    <Card title={t('gif.videoFile')}>
      <Button onClick={store.getState().selectVideo} loading={selecting} disabled={converting}>
        {t('gif.selectVideo')}
      </Button>
      {probe ? (
        <div className="gif-facts" data-testid="gif-facts">
          <div>
            {t('gif.fileName')}: {probe.file_name}
          </div>
          <div>
            {t('gif.totalDuration')}: {formatClock(probe.duration_ms)}
          </div>
          <div>
            {t('gif.resolution')}: {probe.width}×{probe.height}
          </div>
          <div>
            {t('gif.frameRate')}: {probe.fps === null ? '-' : `${probe.fps.toFixed(2)} fps`}
          </div>
        </div>
      ) : (
        <div className="tool-description">{t('gif.formatHint')}</div>
      )}
    </Card>
  );
}

export function ParametersCard({ store, seek }: { store: GifStore; seek: (seconds: number) => void }) {
  const { t } = useI18n();
  const start = useStore(store, (s) => s.start);
  const end = useStore(store, (s) => s.end);
  const fps = useStore(store, (s) => s.fps);
  const width = useStore(store, (s) => s.width);
  const converting = useStore(store, (s) => s.converting);
  const max = useStore(store, gifMax);
  const actions = store.getState();
  return (
    <Card title={t('gif.parameters')}>
      <div className="tool-toolbar-actions">
        <label>
          {t('gif.startSeconds')}
          <InputNumber
            aria-label={t('gif.startSeconds')}
            min={0}
            max={max}
            step={0.1}
            value={start}
            disabled={converting}
            onChange={(v) => seek(actions.setStartBox(Number(v)))}
          />
        </label>
        <label>
          {t('gif.endSeconds')}
          <InputNumber
            aria-label={t('gif.endSeconds')}
            min={0.1}
            max={max}
            step={0.1}
            value={end}
            disabled={converting}
            onChange={(v) => actions.setEndBox(Number(v))}
          />
        </label>
      </div>
      <label>
        {t('gif.gifFps')}
        <InputNumber
          aria-label={t('gif.gifFps')}
          min={5}
          max={30}
          suffix="fps"
          value={fps}
          disabled={converting}
          onChange={(v) => actions.setFps(v === null ? GIF_DEFAULTS.fps : Number(v))}
        />
      </label>
      <label>
        {t('gif.outputWidth')}
        <InputNumber
          aria-label={t('gif.outputWidth')}
          min={120}
          max={1920}
          step={20}
          suffix="px"
          value={width}
          disabled={converting}
          onChange={(v) => actions.setWidth(v === null ? GIF_DEFAULTS.width : Number(v))}
        />
      </label>
      <div className="tool-description">{t('gif.sizeHint')}</div>
    </Card>
  );
}

export function OutputCard({ store, openFolder }: { store: GifStore; openFolder: (outputDir: string) => void }) {
  const { t } = useI18n();
  const outputDir = useStore(store, (s) => s.outputDir);
  const outputName = useStore(store, (s) => s.outputName);
  const converting = useStore(store, (s) => s.converting);
  const lastResult = useStore(store, (s) => s.lastResult);
  const actions = store.getState();
  return (
    <Card title={t('gif.outputSettings')} className="span-2">
      <div className="tool-toolbar-actions">
        <Input readOnly value={outputDir} placeholder={t('gif.outputDirPlaceholder')} aria-label={t('common.outputFolder')} />
        <Button onClick={actions.selectFolder} disabled={converting}>
          {t('common.selectOutputFolder')}
        </Button>
      </div>
      <Input
        aria-label={t('gif.outputFileName')}
        value={outputName}
        suffix=".gif"
        disabled={converting}
        onChange={(e) => actions.setOutputName(e.target.value)}
      />
      {lastResult && (
        <Alert
          type="success"
          showIcon
          message={t('gif.lastCompleted', { path: lastResult.output_path })}
          action={
            <Button size="small" onClick={() => openFolder(outputDir)}>
              {t('gif.openDirectory')}
            </Button>
          }
        />
      )}
    </Card>
  );
}
