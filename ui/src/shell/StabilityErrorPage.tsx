import { Button, Result, Typography, message } from 'antd';
import { FolderOpenOutlined, ReloadOutlined, SnippetsOutlined } from '@ant-design/icons';
import { errorMessage } from './ipc';
import { diagnosticText, openLogDirectory, redactDiagnosticText } from './diagnostics';
import { useI18n } from './i18n/LanguageProvider';
import { ShellConfigProvider } from './ShellConfigProvider';

export interface StabilityErrorPageProps {
  error: unknown;
  componentStack: string;
  /** Standing in for one page inside the content area, not for the whole window. */
  inContent?: boolean;
}

function failureText(err: unknown, fallback: string): string {
  return err instanceof Error ? err.message : fallback;
}

export function StabilityErrorPage({ error, componentStack, inContent = false }: StabilityErrorPageProps) {
  const { t, formatDateTime } = useI18n();
  const rawMessage = error instanceof Error ? error.message : errorMessage(error);
  const stack = error instanceof Error ? (error.stack ?? '') : '';
  const text = diagnosticText(t, { time: formatDateTime(new Date()), message: rawMessage, stack, componentStack });
  const reason = rawMessage ? redactDiagnosticText(rawMessage) : t('stability.unknown');

  const copy = async () => {
    try {
      // Only the redacted form leaves the page: secrets in a message must not reach the clipboard.
      await navigator.clipboard.writeText(redactDiagnosticText(text));
      message.success(t('stability.copied'));
    } catch (err) {
      message.error(failureText(err, t('stability.copyFailed')));
    }
  };

  const openLogs = async () => {
    try {
      await openLogDirectory();
    } catch (err) {
      message.error(failureText(err, t('stability.openLogsFailed')));
    }
  };

  return (
    <ShellConfigProvider>
      <div className={inContent ? 'stability-error-page in-content' : 'stability-error-page'} role="alert">
        <Result
          status="error"
          title={t('stability.title')}
          subTitle={t('stability.subtitle')}
          extra={
            <div className="stability-error-actions">
              <Button type="primary" icon={<ReloadOutlined style={{ fontSize: 16 }} />} onClick={() => window.location.reload()}>
                {t('stability.reload')}
              </Button>
              <Button icon={<SnippetsOutlined style={{ fontSize: 16 }} />} onClick={copy}>
                {t('stability.copy')}
              </Button>
              <Button icon={<FolderOpenOutlined style={{ fontSize: 16 }} />} onClick={openLogs}>
                {t('stability.openLogs')}
              </Button>
            </div>
          }
        >
          <Typography.Paragraph type="danger" className="stability-error-detail">
            {t('stability.reason', { reason })}
          </Typography.Paragraph>
          <Typography.Paragraph type="secondary">{t('stability.privacy')}</Typography.Paragraph>
        </Result>
      </div>
    </ShellConfigProvider>
  );
}
