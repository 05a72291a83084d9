import { useEffect, useState } from 'react';
import { Alert, Card, ConfigProvider, Descriptions, Space, Spin, Tag, Typography, theme } from 'antd';
import { browserEnvironmentReport, withBrowserFallback } from './shell/browserMode';
import { errorMessage, invokeCommand, invokeRaw, isDesktopShell } from './shell/ipc';

type Answer = { state: 'waiting' } | { state: 'ok'; value: unknown } | { state: 'failed'; error: string };

function useAnswer(call: () => Promise<unknown>): Answer {
  const [answer, setAnswer] = useState<Answer>({ state: 'waiting' });
  useEffect(() => {
    let live = true;
    call().then(
      (value) => live && setAnswer({ state: 'ok', value }),
      (err: unknown) => live && setAnswer({ state: 'failed', error: errorMessage(err) }),
    );
    return () => {
      live = false;
    };
    // One call per mount: the callers pass a fresh function on every render.
  }, []);
  return answer;
}

function AnswerView({ answer, testId }: { answer: Answer; testId: string }) {
  if (answer.state === 'waiting') return <Spin size="small" />;
  if (answer.state === 'failed') return <Alert data-testid={testId} type="error" showIcon message={answer.error} />;
  const text = typeof answer.value === 'string' ? answer.value : JSON.stringify(answer.value, null, 2);
  return (
    <pre data-testid={testId} className="answer">
      {text}
    </pre>
  );
}

export function App() {
  const desktop = isDesktopShell();
  const dark = document.documentElement.dataset.theme === 'dark';
  const version = useAnswer(() => (desktop ? invokeRaw('plugin:app|version') : Promise.resolve('-')));
  const environment = useAnswer(() =>
    withBrowserFallback(browserEnvironmentReport, () => invokeCommand('get_environment_report')),
  );

  return (
    <ConfigProvider
      theme={{
        algorithm: dark ? theme.darkAlgorithm : theme.defaultAlgorithm,
        token: { colorPrimary: dark ? '#39b99a' : '#167f6b', borderRadius: 8 },
      }}
    >
      <main className="bridge-check">
        <Space align="center" size="middle">
          <img src="/belquor-logo.png" alt="" width={48} height={48} />
          <Typography.Title level={3} style={{ margin: 0 }}>
            BelquorVantrel
          </Typography.Title>
        </Space>
        <Card>
          <Descriptions column={1} size="small">
            <Descriptions.Item label="运行模式">
              <Tag data-testid="shell-mode" color={desktop ? 'green' : 'orange'}>
                {desktop ? '桌面模式' : '浏览器开发模式'}
              </Tag>
            </Descriptions.Item>
            <Descriptions.Item label="版本">
              <AnswerView answer={version} testId="app-version" />
            </Descriptions.Item>
          </Descriptions>
        </Card>
        <Card title="环境报告">
          <AnswerView answer={environment} testId="environment-report" />
        </Card>
      </main>
    </ConfigProvider>
  );
}
