import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import type { MusicAsset } from '../records/types';
import { type TextKey, translate } from '../shell/i18n/language';
import { MusicRow } from './GlobalSettingsPanel';

function track(enabled: boolean): MusicAsset {
  return {
    id: 'm1',
    name: 'theme.mp3',
    file_path: '/music/theme.mp3',
    file_hash: '',
    duration_ms: 61_500,
    enabled,
    favorite: false,
    usage_count: 0,
    created_at: '',
    updated_at: '',
  };
}

describe('MusicRow', () => {
  it.each<[boolean, TextKey, string]>([
    [true, 'common.enabled', '1:02<'],
    [false, 'common.disabled', `1:02${translate('mix.disabledSuffix')}<`],
  ])('enabled %s shows its state beside the switch and the length as description', (enabled, stateKey, description) => {
    const html = renderToStaticMarkup(<MusicRow music={track(enabled)} />);
    expect(html).toContain(`>${translate(stateKey)}</span>`);
    expect(html).toContain(description);
    expect(html).toContain(`aria-label="${translate('mix.deleteMusicAria', { name: 'theme.mp3' })}"`);
  });
});
