// The settings dialog: the sidebar with the account button, the tab groups and the footer;
// the header and the active tab's page. While open it loads the remote app configuration,
// the profile, the balance and the panel extension status that the tabs share.
import { useEffect, useState } from 'react';
import { useAuth } from '../stores/auth';
import type { RuntimeStatus } from '../contracts/workspaceState';
import type { WorkspaceSettings } from '../stores/settings';
import { isObject } from '../stores/values';
import { useT } from '../texts/t';
import { MaterialIcon } from '../ui/MaterialIcon';
import { StatusLine } from './blocks';
import { Dialog } from '../thread/Dialog';
import { aeNeedsAttention } from '../account/panelStatus';
import { usePanelState } from './panelState';
import type { TabContext } from './tabContext';
import { IDLE_STATUS } from './settingsCalls';
import { accountButtonLabel, profileBalance, settingsTab, shownTab, type SettingsTabId } from '../account/settingsTabs';
import { SettingsSidebar } from './SettingsSidebar';
import { useSettingsSharedValues } from './useSettingsSharedValues';
import { GeneralTab } from './GeneralTab';
import { AccountTab } from './AccountTab';
import { UsageTab } from './UsageTab';
import { AdvancedTab } from './AdvancedTab';
import { PluginsTab } from './PluginsTab';
import { MemoryTab } from './MemoryTab';
import { AeTab } from './AeTab';
import { ArchiveTab } from './ArchiveTab';
import { SkillsTab } from './SkillsTab';

export interface SettingsDialogProps {
  open: boolean;
  initialTab?: SettingsTabId;
  settings: WorkspaceSettings;
  runtimeStatus: RuntimeStatus;
  onClose: () => void;
  updateSettings: (partial: Partial<WorkspaceSettings>) => void;
  onOpenFeedback?: () => void;
  refreshModelCatalog?: () => void;
  refreshRuntimeStatus?: () => void;
}

export function SettingsDialog(props: SettingsDialogProps) {
  const { open, settings } = props;
  const t = useT();
  const accessToken = useAuth((state) => state.session?.accessToken);
  const user = useAuth((state) => state.user ?? state.session?.user);
  const [activeTab, setActiveTab] = useState<SettingsTabId>(props.initialTab ?? 'general');
  const panel = usePanelState(open, props.refreshRuntimeStatus);
  const panelStatus = panel.status;

  useEffect(() => {
    if (open) setActiveTab(props.initialTab ?? 'general');
  }, [open, props.initialTab]);

  const { remoteConfig, remoteConfigStatus, profile, readProfile, balance } = useSettingsSharedValues(open, settings, accessToken);

  if (!open) return null;
  const signedIn = Boolean(accessToken);
  const shown = shownTab(activeTab, signedIn);
  const tab = settingsTab(shown);
  const context: TabContext = {
    settings,
    updateSettings: props.updateSettings,
    runtimeStatus: props.runtimeStatus,
    refreshRuntimeStatus: props.refreshRuntimeStatus,
    refreshModelCatalog: props.refreshModelCatalog,
    remoteConfig,
    remoteConfigStatus,
    profile,
    readProfile,
    panelStatus,
    panel,
  };
  const profileImage = isObject(profile) && typeof profile.avatarUrl === 'string' ? profile.avatarUrl : user?.avatarUrl;

  return (
    <Dialog labelledBy="settings-title" className="kiv-settings-modal" onClose={props.onClose}>
      <div className="kiv-settings-frame">
        <SettingsSidebar
          shown={shown}
          signedIn={signedIn}
          label={accountButtonLabel(profile, user, signedIn, t)}
          profileImage={profileImage}
          shownBalance={balance ?? profileBalance(profile)}
          aeAttention={aeNeedsAttention(props.runtimeStatus.aeConnection, panelStatus)}
          onTab={setActiveTab}
          onOpenFeedback={props.onOpenFeedback}
        />
        <div className="kiv-settings-main">
          <header className="kiv-settings-header">
            <div>
              <h2 id="settings-title">{t(`settings.title.${shown}`)}</h2>
              {tab.descriptionKey && <p className="kiv-settings-description">{t(tab.descriptionKey)}</p>}
            </div>
            <button type="button" className="kiv-settings-close" aria-label={t('settings.close')} onClick={props.onClose}>
              <MaterialIcon name="close" />
            </button>
          </header>
          <div className="kiv-settings-content">
            <div className="kiv-settings-page" data-tab={shown} key={`${shown}:${user?.id ?? ''}`}>
              <TabPage tab={shown} context={context} />
            </div>
          </div>
        </div>
      </div>
    </Dialog>
  );
}

function TabPage({ tab, context }: { tab: SettingsTabId; context: TabContext }) {
  switch (tab) {
    case 'general':
      return <GeneralTab context={context} />;
    case 'user':
      return <AccountTab context={context} />;
    case 'usage':
      return <UsageTab context={context} />;
    case 'advanced':
      return <AdvancedTab context={context} />;
    case 'plugins':
      return <PluginsTab context={context} />;
    case 'memory':
      return <MemoryTab context={context} />;
    case 'ae':
      return <AeTab context={context} />;
    case 'archive':
      return <ArchiveTab context={context} />;
    case 'skills':
      return <SkillsTab context={context} />;
    default:
      // The other tabs' pages are built separately; their title stands alone until then.
      return <StatusLine status={IDLE_STATUS} />;
  }
}

