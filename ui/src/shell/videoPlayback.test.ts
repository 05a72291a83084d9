import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setCurrentLanguage } from './i18n/language';
import { formatOfSource, videoLoadMessage } from './videoPlayback';

type Fake = { error: { code: number } | null; currentSrc: string; src: string };
const video = (code: number | null, src = 'asset://localhost/%2Ftmp%2Fclip.mov'): Fake => ({
  error: code === null ? null : { code },
  currentSrc: src,
  src,
});

describe('formatOfSource', () => {
  it.each([
    ['asset://localhost/%2Fhome%2Fu%2F%E7%89%87.MOV', 'MOV'],
    ['http://127.0.0.1:4000/asset?path=x#t', null],
    ['/x/preview.mp4?v=3', 'MP4'],
    ['/x/.hidden', null],
    ['/x/name.', null],
    ['blob:http://127.0.0.1/5b1e', null],
  ])('%s -> %s', (src, want) => {
    expect(formatOfSource(src)).toBe(want);
  });
});

describe('videoLoadMessage', () => {
  beforeEach(() => setCurrentLanguage('en-US'));
  afterEach(() => {
    vi.unstubAllGlobals();
    setCurrentLanguage('zh-CN');
  });

  it('keeps the page text alone when the error is not about decoding', () => {
    expect(videoLoadMessage('base', video(2))).toBe('base');
    expect(videoLoadMessage('base', video(null))).toBe('base');
  });

  it('names the format that could not be decoded, with the window hint in desktop mode', () => {
    vi.stubGlobal('window', { __VANTREL_IPC__: { platform: 'window' } });
    const text = videoLoadMessage('base', video(4));
    expect(text.split('\n')[0]).toBe('base');
    expect(text).toContain('MOV');
    expect(text).toContain('gstreamer1.0-libav');
  });

  it('speaks of the browser, not GStreamer, in browser mode and prefers the format it is given', () => {
    vi.stubGlobal('window', { __VANTREL_IPC__: { platform: 'browser' } });
    const text = videoLoadMessage('base', video(3), 'H.264');
    expect(text).toContain('H.264');
    expect(text).not.toContain('gstreamer');
  });
});
