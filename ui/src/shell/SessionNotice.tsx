// Browser mode admits one page at a time. The gate shows the app only while this page
// holds the seat, and a notice when another page has it or the connection is gone.
import { type ReactNode, useEffect, useState } from 'react';
import { Button, Result } from 'antd';
import { ReloadOutlined } from '@ant-design/icons';
import {
  type ConnectionEnd,
  claimSeat,
  isBrowserMode,
  onConnectionEnd,
  reloadToTakeOver,
  takeOverRequested,
} from './ipc';
import { useI18n } from './i18n/LanguageProvider';
import { ShellConfigProvider } from './ShellConfigProvider';

export type SessionState = 'starting' | 'held' | ConnectionEnd;

/**
 * Asks for the seat (taking it over when the last page load asked to), then follows the
 * connection. Reports each state; the returned function stops the reports.
 */
export function followSession(report: (state: SessionState) => void): () => void {
  let live = true;
  let ended = false;
  onConnectionEnd((end) => {
    ended = true;
    if (live) report(end);
  });
  claimSeat(takeOverRequested()).then(
    (held) => {
      if (live && !ended) report(held ? 'held' : 'elsewhere');
    },
    () => {
      if (live && !ended) report('lost');
    },
  );
  return () => {
    live = false;
  };
}

export function SessionNotice({ end }: { end: ConnectionEnd }) {
  const { t } = useI18n();
  const elsewhere = end === 'elsewhere';
  return (
    <ShellConfigProvider>
      <div className="session-notice" role="alert" data-testid="session-notice">
        <Result
          status={elsewhere ? 'info' : 'warning'}
          title={t(elsewhere ? 'session.elsewhere' : 'session.lost')}
          subTitle={t(elsewhere ? 'session.elsewhereDetail' : 'session.lostDetail')}
          extra={
            elsewhere ? (
              <Button type="primary" onClick={reloadToTakeOver}>
                {t('session.takeOver')}
              </Button>
            ) : (
              <Button type="primary" icon={<ReloadOutlined style={{ fontSize: 16 }} />} onClick={() => window.location.reload()}>
                {t('session.reload')}
              </Button>
            )
          }
        />
      </div>
    </ShellConfigProvider>
  );
}

/** Renders its children only while this page may call; nothing runs the start-up before. */
export function SessionGate({ children }: { children: ReactNode }) {
  const [state, setState] = useState<SessionState>(() => (isBrowserMode() ? 'starting' : 'held'));
  useEffect(() => (isBrowserMode() ? followSession(setState) : undefined), []);
  if (state === 'held') return <>{children}</>;
  if (state === 'starting') return null;
  return <SessionNotice end={state} />;
}
