// The small icon buttons that open a written video or its folder; a failure is shown as its text.
import { Button, Tooltip, message } from 'antd';
import { FolderOpenOutlined, PlaySquareOutlined } from '@ant-design/icons';
import { useI18n } from '../shell/i18n/LanguageProvider';
import { errorMessage } from '../shell/ipc';
import { openOutputFile, openOutputFolder } from './queueCommands';

export function OpenOutputButton({
  target,
  path,
  disabled,
  testId,
}: {
  target: 'file' | 'folder';
  path: string | null;
  disabled: boolean;
  testId: string;
}) {
  const { t } = useI18n();
  const label = t(target === 'file' ? 'render.openOutputFile' : 'render.openOutputFolder');
  const open = target === 'file' ? openOutputFile : openOutputFolder;
  return (
    <Tooltip title={label}>
      <Button
        size="small"
        icon={target === 'file' ? <PlaySquareOutlined /> : <FolderOpenOutlined />}
        aria-label={label}
        disabled={disabled}
        onClick={() => void open(path ?? '').catch((err: unknown) => void message.error(errorMessage(err)))}
        data-testid={testId}
      />
    </Tooltip>
  );
}
