// The Fixed-Audio Editor's audio panels: single audio or an audio pool, the chosen audio or pool,
// the background music laid under every video, and the choice of ordered shots or a pool.
import { Button, Card, InputNumber, Popconfirm, Radio, Slider, Space, Switch, Tag, Typography } from 'antd';
import { DeleteOutlined } from '@ant-design/icons';
import { useI18n } from '../shell/i18n/LanguageProvider';
import { usePlayableUrl } from '../shell/usePlayableUrl';
import { useFixedAudioStore } from './fixedAudioStore';
import type { FixedAudioTrack } from './fixedAudioTypes';
import type { EditorHandlers } from './editorHandlers';
import { formatClipTime } from './editorView';

function TrackRow({ track, confirm, onRemove, label }: { track: FixedAudioTrack; confirm: string; onRemove: () => void; label?: string }) {
  const { t } = useI18n();
  return (
    <div className="fixed-audio-row" data-testid="fixed-audio-track">
      <div className="fixed-audio-row-main">
        <Typography.Text ellipsis={{ tooltip: track.file_path }}>{track.file_name}</Typography.Text>
        <Typography.Text type="secondary" className="fixed-audio-row-note">
          {t('fixedAudio.audioDuration', { duration: formatClipTime(track.duration_ms) })}
        </Typography.Text>
      </div>
      <Popconfirm title={confirm} onConfirm={onRemove}>
        <Button size="small" type="text" danger icon={<DeleteOutlined />} aria-label={label ?? t('common.delete')} />
      </Popconfirm>
    </div>
  );
}

/** A card of large option buttons with a hint under them. */
function ChoiceCard<V extends string>(props: { title: string; value: V; onChange: (value: V) => void; options: { value: V; label: string }[]; hint: string }) {
  return (
    <Card size="small" title={props.title}>
      <Radio.Group size="large" value={props.value} onChange={(e) => props.onChange(e.target.value)} optionType="button" options={props.options} />
      <Typography.Paragraph type="secondary" className="fixed-audio-hint">
        {props.hint}
      </Typography.Paragraph>
    </Card>
  );
}

export function AudioModeCard() {
  const { t } = useI18n();
  const audioMode = useFixedAudioStore((s) => s.audioMode);
  const mode = useFixedAudioStore((s) => s.mode);
  return (
    <ChoiceCard
      title={t('fixedAudio.audioModeTitle')}
      value={audioMode}
      onChange={(value) => useFixedAudioStore.getState().setAudioMode(value)}
      options={[
        { value: 'single', label: t('fixedAudio.singleAudioMode') },
        { value: 'multiple', label: t('fixedAudio.multipleAudioMode') },
      ]}
      hint={t(
        audioMode !== 'multiple'
          ? 'fixedAudio.singleAudioHint'
          : mode === 'ordered'
            ? 'fixedAudio.multipleOrderedHint'
            : 'fixedAudio.multipleAudioHint',
      )}
    />
  );
}

/** Ordered shots or one material pool. */
export function ShotModeCard() {
  const { t } = useI18n();
  const mode = useFixedAudioStore((s) => s.mode);
  return (
    <ChoiceCard
      title={t('fixedAudio.modeTitle')}
      value={mode}
      onChange={(value) => useFixedAudioStore.getState().setMode(value)}
      options={[
        { value: 'ordered', label: t('fixedAudio.orderedMode') },
        { value: 'unordered', label: t('fixedAudio.unorderedMode') },
      ]}
      hint={t(mode === 'ordered' ? 'fixedAudio.orderedHint' : 'fixedAudio.unorderedHint')}
    />
  );
}

export function AudioCard({ handlers, busy, importing, player }: { handlers: EditorHandlers; busy: boolean; importing: boolean; player: React.RefObject<HTMLAudioElement | null> }) {
  const { t } = useI18n();
  const store = useFixedAudioStore.getState;
  const audioMode = useFixedAudioStore((s) => s.audioMode);
  const audios = useFixedAudioStore((s) => s.audios);
  const single = audios[0];
  const audioUrl = usePlayableUrl(single?.preview_path);
  if (audioMode !== 'multiple') {
    return (
      <Card size="small" title={t('fixedAudio.audioTitle')} data-testid="fixed-audio-audio">
        {single ? (
          <div className="fixed-audio-single">
            <Typography.Text strong ellipsis={{ tooltip: single.file_path }}>
              {single.file_name}
            </Typography.Text>
            <Typography.Text type="secondary">{t('fixedAudio.audioDuration', { duration: formatClipTime(single.duration_ms) })}</Typography.Text>
            {single.preview_path && <audio ref={player} src={audioUrl ?? undefined} preload="metadata" controls className="fixed-audio-player" />}
            <Space>
              <Button size="small" onClick={() => void player.current?.play().catch(() => undefined)}>
                {t('fixedAudio.audition')}
              </Button>
              <Button size="small" loading={busy} onClick={() => void handlers.chooseSingleAudio()}>
                {t('fixedAudio.replaceAudio')}
              </Button>
              <Popconfirm title={t('fixedAudio.deleteAudioConfirm')} onConfirm={() => store().setSingleAudio(null)}>
                <Button size="small" danger>
                  {t('common.delete')}
                </Button>
              </Popconfirm>
            </Space>
          </div>
        ) : (
          <Button type="primary" loading={busy} onClick={() => void handlers.chooseSingleAudio()} data-testid="fixed-audio-add-audio">
            {t('fixedAudio.addAudio')}
          </Button>
        )}
      </Card>
    );
  }
  return (
    <Card
      size="small"
      data-testid="fixed-audio-audio"
      title={
        <Space>
          {t('fixedAudio.audioPool')}
          <Tag>{t('fixedAudio.audioCount', { count: audios.length })}</Tag>
        </Space>
      }
      extra={
        <Space>
          <Button size="small" disabled={importing} loading={busy} onClick={() => void handlers.addAudioFiles()} data-testid="fixed-audio-add-audio">
            {t('fixedAudio.addAudio')}
          </Button>
          <Button size="small" disabled={importing} onClick={() => void handlers.addAudioFolder()}>
            {t('common.addFolder')}
          </Button>
        </Space>
      }
    >
      {audios.length === 0 ? (
        <Typography.Text type="secondary">{t('fixedAudio.noAudios')}</Typography.Text>
      ) : (
        audios.map((track, i) => (
          <div key={track.id} className="fixed-audio-numbered">
            <span className="fixed-audio-number">{String(i + 1).padStart(2, '0')}</span>
            <TrackRow track={track} confirm={t('fixedAudio.deletePoolAudioConfirm')} onRemove={() => store().removeAudio(track.id)} />
          </div>
        ))
      )}
    </Card>
  );
}

export function BackgroundMusicCard({ handlers, busy, importing }: { handlers: EditorHandlers; busy: boolean; importing: boolean }) {
  const { t } = useI18n();
  const store = useFixedAudioStore.getState;
  const tracks = useFixedAudioStore((s) => s.backgroundMusic);
  const settings = useFixedAudioStore((s) => s.settings);
  const percent = Math.round(settings.background_music_volume * 100);
  const setPercent = (value: number | null) => store().updateSettings({ background_music_volume: (value ?? 0) / 100 });
  return (
    <Card size="small" title={t('fixedAudio.backgroundMusic')}>
      <Space wrap>
        <Switch
          checked={settings.background_music_enabled}
          onChange={(on) => store().updateSettings({ background_music_enabled: on })}
        />
        <span>{t('fixedAudio.randomBackgroundMusic')}</span>
        <Button size="small" disabled={importing} loading={busy} onClick={() => void handlers.addBackgroundMusic()}>
          {t('fixedAudio.addBackgroundMusic')}
        </Button>
        <Popconfirm
          title={t('fixedAudio.clearBackgroundMusicConfirm')}
          description={t('fixedAudio.clearBackgroundMusicDescription')}
          okText={t('common.clearAll')}
          onConfirm={() => store().clearBackgroundMusic()}
        >
          <Button size="small" disabled={tracks.length === 0}>
            {t('mix.clearAllMusic')}
          </Button>
        </Popconfirm>
        <Tag>{t('fixedAudio.backgroundMusicCount', { count: tracks.length })}</Tag>
      </Space>
      {settings.background_music_enabled && (
        <>
          <div className="fixed-audio-field">
            <span className="fixed-audio-label">{t('mix.backgroundMusicVolume')}</span>
            <Slider className="fixed-audio-slider" min={0} max={100} value={percent} onChange={setPercent} />
            <InputNumber size="small" min={0} max={100} precision={0} value={percent} suffix="%" onChange={setPercent} />
          </div>
          {tracks.length === 0 ? (
            <Typography.Text type="secondary">{t('mix.noBackgroundMusic')}</Typography.Text>
          ) : (
            tracks.map((track) => (
              <TrackRow
                key={track.id}
                track={track}
                confirm={t('mix.removeMusicTitle')}
                label={t('mix.deleteMusicAria', { name: track.file_name })}
                onRemove={() => store().removeBackgroundMusic(track.id)}
              />
            ))
          )}
        </>
      )}
    </Card>
  );
}
