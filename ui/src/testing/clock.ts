// A fixed clock for the tests of one file; the page's language goes back to the default after each.
import { afterEach, beforeEach, vi } from 'vitest';
import { setCurrentLanguage } from '../shell/i18n/language';

export function fixedClock(now: string): void {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date(now));
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
    setCurrentLanguage('zh-CN');
  });
}
