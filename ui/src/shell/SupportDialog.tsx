import { Button, Modal, Typography, message } from 'antd';
import { CopyOutlined, LinkOutlined } from '@ant-design/icons';
import { copyNumberAction, joinGroupAction, supportContact } from './appSettings';
import { MessageBubbleGlyph } from './glyphs';
import { useI18n } from './i18n/LanguageProvider';

const notices = {
  success: (text: string) => void message.success(text),
  warning: (text: string) => void message.warning(text),
  error: (text: string) => void message.error(text),
};

export function SupportDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const { t } = useI18n();
  const number = supportContact.qqGroupNumber.trim();
  return (
    <Modal
      centered
      width={460}
      open={open}
      title={t('nav.supportHelp')}
      onCancel={onClose}
      forceRender
      footer={[
        <Button key="close" onClick={onClose}>
          {t('common.close')}
        </Button>,
        <Button key="join" icon={<LinkOutlined />} onClick={() => void joinGroupAction(supportContact, t, notices)}>
          {t('support.join')}
        </Button>,
        <Button
          key="copy"
          type="primary"
          icon={<CopyOutlined />}
          onClick={() => void copyNumberAction(supportContact, t, notices)}
        >
          {t('support.copyNumber')}
        </Button>,
      ]}
    >
      <div className="support-help-content">
        <span className="support-help-badge">
          <MessageBubbleGlyph size={30} />
        </span>
        <Typography.Title level={5}>{supportContact.qqGroupName || t('support.groupName')}</Typography.Title>
        <div className="support-help-number">
          {t('support.groupNumber', { number: number || t('support.unconfigured') })}
        </div>
        <Typography.Paragraph type="secondary">{t('support.description')}</Typography.Paragraph>
      </div>
    </Modal>
  );
}
