import { useEffect, useState } from 'react';
import { Menu, type MenuProps } from 'antd';
import { ClockCircleOutlined, ScissorOutlined } from '@ant-design/icons';
import { useProjectStore } from '../store/projectStore';
import {
  ArchiveGlyph,
  AudioLinesGlyph,
  ClapperboardGlyph,
  ClipboardListGlyph,
  DiscGlyph,
  MessageBubbleGlyph,
  WandSparklesGlyph,
} from './glyphs';
import { useI18n } from './i18n/LanguageProvider';
import {
  type MenuGroupKey,
  initialOpenGroups,
  isNavigablePage,
  openGroupsForPage,
  selectedMenuKey,
  sideNavWidth,
  userOpenGroups,
} from './navigation';
import { SettingsPopover } from './SettingsPopover';
import { SupportDialog } from './SupportDialog';
import type { Translate } from './i18n/language';

const GROUP_ICON = 18;
const ITEM_ICON = 17;
// A smaller step than the library's 24 px leaves the English labels room in the narrow column.
const INLINE_INDENT = 16;

function menuItems(t: Translate): MenuProps['items'] {
  const clapper = <ClapperboardGlyph size={ITEM_ICON} />;
  const clock = <ClockCircleOutlined style={{ fontSize: ITEM_ICON }} />;
  return [
    {
      key: 'aiMixMenu',
      label: t('nav.aiMix'),
      icon: <WandSparklesGlyph size={GROUP_ICON} />,
      children: [
        { key: 'editor', label: t('nav.mixEditor'), icon: clapper },
        { key: 'plans', label: t('nav.combinationPlans'), icon: <ClipboardListGlyph size={ITEM_ICON} /> },
        { key: 'jobs', label: t('nav.renderTasks'), icon: clock },
      ],
    },
    {
      key: 'batchMixMenu',
      label: t('nav.batchMix'),
      icon: <ScissorOutlined style={{ fontSize: GROUP_ICON }} />,
      children: [
        { key: 'materialSplit', label: t('nav.materialSplit'), icon: <ScissorOutlined style={{ fontSize: ITEM_ICON }} /> },
        { key: 'materialRemix', label: t('nav.materialRemix'), icon: clapper },
      ],
    },
    {
      key: 'fixedAudioMixMenu',
      label: t('nav.fixedAudioMix'),
      icon: <AudioLinesGlyph size={GROUP_ICON} />,
      children: [
        { key: 'fixedAudioEditor', label: t('nav.fixedAudioEditor'), icon: clapper },
        { key: 'fixedAudioTasks', label: t('nav.fixedAudioTasks'), icon: clock },
      ],
    },
    {
      key: 'beatMixMenu',
      label: t('nav.beatMix'),
      icon: <DiscGlyph size={GROUP_ICON} />,
      children: [
        { key: 'beatMixEditor', label: t('nav.beatEditor'), icon: clapper },
        { key: 'beatMixTasks', label: t('nav.beatTasks'), icon: clock },
      ],
    },
    { key: 'videoTools', label: t('nav.videoTools'), icon: <ArchiveGlyph size={GROUP_ICON} /> },
  ];
}

export function SideNav() {
  const { t, language } = useI18n();
  const activePage = useProjectStore((s) => s.activePage);
  const setActivePage = useProjectStore((s) => s.setActivePage);
  const [openGroups, setOpenGroups] = useState<MenuGroupKey[]>(() => initialOpenGroups(activePage));
  const [supportOpen, setSupportOpen] = useState(false);

  useEffect(() => {
    setOpenGroups((open) => openGroupsForPage(open, activePage));
  }, [activePage]);

  return (
    <aside className="side-nav" style={{ width: sideNavWidth(language) }} data-testid="side-nav">
      <div className="brand-mark">
        <img src="/belquor-logo.png" alt="BelquorVantrel" width={54} height={54} />
        <span className="brand-mark-name">BelquorVantrel</span>
      </div>
      <Menu
        className="side-nav-menu"
        mode="inline"
        inlineIndent={INLINE_INDENT}
        items={menuItems(t)}
        selectedKeys={[selectedMenuKey(activePage)]}
        openKeys={openGroups}
        onOpenChange={(keys) => setOpenGroups(userOpenGroups(keys))}
        onClick={({ key }) => {
          if (isNavigablePage(key)) setActivePage(key);
        }}
      />
      <div className="side-nav-support">
        <button type="button" className="side-nav-support-button" onClick={() => setSupportOpen(true)}>
          <MessageBubbleGlyph size={18} />
          <span>{t('nav.supportHelp')}</span>
        </button>
        <SettingsPopover />
      </div>
      <SupportDialog open={supportOpen} onClose={() => setSupportOpen(false)} />
    </aside>
  );
}
