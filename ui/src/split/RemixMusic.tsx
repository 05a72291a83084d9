// Material Remix's background music: the list, random music on or off, and its volume.
import { Button, Checkbox, Divider, InputNumber, Modal, Slider, Typography } from 'antd';
import { fileNameOf } from '../tools/ImportProgressNotice';
import { useI18n } from '../shell/i18n/LanguageProvider';
import { useRemix, useRemixStore } from './remixStore';

export function RemixMusic() {
  const { t } = useI18n();
  const store = useRemixStore();
  const music = useRemix((s) => s.music);
  const randomMusic = useRemix((s) => s.randomMusic);
  const volume = useRemix((s) => s.volume);
  const clearMusic = () =>
    Modal.confirm({
      title: t('remix.clearMusicTitle'),
      okText: t('common.clearAll'),
      cancelText: t('common.cancel'),
      onOk: () => store.getState().clearMusic(),
    });

  return (
    <>
      <Divider>{t('remix.backgroundMusic')}</Divider>
      <Checkbox checked={randomMusic} onChange={(e) => store.getState().setRandomMusic(e.target.checked)}>
        {t('remix.randomBackgroundMusic')}
      </Checkbox>
      <div className="remix-row">
        <Button size="small" onClick={() => store.getState().addMusic()}>
          {t('remix.addBackgroundMusic')}
        </Button>
        <Button size="small" onClick={clearMusic} disabled={music.length === 0}>
          {t('common.clearAll')}
        </Button>
      </div>
      {randomMusic && (
        <div className="remix-row">
          <span>
            {t('mix.backgroundMusicVolume')} {volume}%
          </span>
          <Slider min={0} max={100} step={1} value={volume} onChange={store.getState().setVolume} style={{ flex: 1 }} />
          <InputNumber min={0} max={100} step={1} value={volume} addonAfter="%" onChange={(v) => store.getState().setVolume(typeof v === 'number' ? v : 0)} />
        </div>
      )}
      {music.length === 0 ? (
        <Typography.Text type="secondary">{t('mix.noBackgroundMusic')}</Typography.Text>
      ) : (
        music.map((m) => (
          <div key={m} className="remix-music-row">
            <span>{fileNameOf(m)}</span>
            <Button size="small" aria-label={t('mix.deleteMusicAria', { name: fileNameOf(m) })} onClick={() => store.getState().removeMusic(m)}>
              ×
            </Button>
          </div>
        ))
      )}
    </>
  );
}
