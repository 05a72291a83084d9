import { type ReactNode, useEffect, useState } from 'react';
import { runsInWindow } from './appSettings';
import { invokeRaw, isDesktopShell, listenEvent } from './ipc';
import { useI18n } from './i18n/LanguageProvider';
import { CloseGlyph, MinusGlyph, RestoreGlyph, SquareGlyph } from './glyphs';

/** The attribute on which the desktop shell starts moving the window. */
export const DRAG_REGION_ATTRIBUTE = 'data-vantrel-drag-region';
export const WINDOW_RESIZE_EVENT = 'vantrel://resize';

const WINDOW = { label: 'main' };

/** The window is frameless on every system, so the page draws its own controls wherever the shell hosts it. */
export function usesCustomTitleBar(): boolean {
  return isDesktopShell();
}

function windowCall(op: string): Promise<unknown> {
  return invokeRaw(`plugin:window|${op}`, WINDOW);
}

// A line 1.6 px wide whatever size the glyph is drawn at.
const lineFor = (size: number) => (1.6 * 24) / size;

function useMaximized(): [boolean, (value: boolean) => void] {
  const [maximized, setMaximized] = useState(false);
  useEffect(() => {
    let live = true;
    const ask = () =>
      windowCall('is_maximized').then(
        (answer) => live && setMaximized(answer === true),
        () => undefined,
      );
    void ask();
    const listening = listenEvent(WINDOW_RESIZE_EVENT, () => void ask()).catch(() => null);
    return () => {
      live = false;
      void listening.then((unlisten) => unlisten?.().catch(() => undefined));
    };
  }, []);
  return [maximized, setMaximized];
}

/** Minimize, maximize or restore, and close: only where there is a window to act on. */
function WindowControls() {
  const { t } = useI18n();
  const [maximized, setMaximized] = useMaximized();

  // Failures here reach the page's error capture as unhandled rejections.
  const minimize = () => void windowCall('minimize');
  const toggleMaximize = async () => {
    await windowCall('toggle_maximize');
    setMaximized((await windowCall('is_maximized')) === true);
  };
  const close = () => void windowCall('close');

  return (
    <div className="window-titlebar-controls">
      <button type="button" className="window-control" aria-label={t('window.minimize')} onClick={minimize}>
        <MinusGlyph size={16} strokeWidth={lineFor(16)} />
      </button>
      <button
        type="button"
        className="window-control"
        aria-label={maximized ? t('window.restore') : t('window.maximize')}
        onClick={() => void toggleMaximize()}
      >
        {maximized ? (
          <RestoreGlyph size={13} strokeWidth={lineFor(13)} />
        ) : (
          <SquareGlyph size={12} strokeWidth={lineFor(12)} />
        )}
      </button>
      <button type="button" className="window-control window-control-close" aria-label={t('window.close')} onClick={close}>
        <CloseGlyph size={17} strokeWidth={lineFor(17)} />
      </button>
    </div>
  );
}

export function WindowTitleBar() {
  const { t } = useI18n();
  return (
    <div className="window-titlebar">
      <div className="window-titlebar-drag" {...{ [DRAG_REGION_ATTRIBUTE]: '' }}>
        <img src="/belquor-logo.png" alt="" width={17} height={17} draggable={false} />
        <span className="window-titlebar-title">{t('window.title')}</span>
      </div>
      {runsInWindow() && <WindowControls />}
    </div>
  );
}

export function DesktopWindow({ children }: { children: ReactNode }) {
  const custom = usesCustomTitleBar();
  return (
    <div className={custom ? 'desktop-window has-custom-titlebar' : 'desktop-window'}>
      {custom && <WindowTitleBar />}
      {children}
    </div>
  );
}
