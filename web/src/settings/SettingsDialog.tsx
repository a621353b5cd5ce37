// The settings dialog: the sidebar with the account button, the tab groups and the footer;
// the header and the active tab's page. While open it loads the remote app configuration,
// the profile, the balance and the panel extension status that the tabs share.
import { useEffect, useRef, useState } from 'react';
import { getAppConfig } from '../bridge/commands';
import { APP_VERSION } from '../stores/buildSettings';
import { authStore, PROFILE_UPDATED_EVENT, useAuth } from '../stores/auth';
import type { RuntimeStatus } from '../workspace/workspaceState';
import type { WorkspaceSettings } from '../stores/settings';
import { isObject } from '../stores/values';
import { callBackendCommand } from '../bridge/bridge';
import { useT } from '../texts/t';
import { MaterialIcon } from '../ui/MaterialIcon';
import { onCreditsChanged } from '../engine/creditsAnnouncement';
import { AccountAvatar, StatusLine } from './blocks';
import { Dialog } from '../thread/Dialog';
import { aeNeedsAttention } from '../account/panelStatus';
import { usePanelState } from './panelState';
import type { TabContext } from './tabContext';
import { IDLE_STATUS, settingsFailureText, withSettingsSessionRetry, type SettingsStatus } from './settingsCalls';
import { accountButtonLabel, balanceValue, profileBalance, settingsTab, shownTab, TAB_GROUPS, type SettingsTabId } from '../account/settingsTabs';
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

// Loads one value while the dialog is open and its inputs stay the same; a late answer
// after closing or a change of inputs is dropped.
function useCurrentLoad(keys: unknown[], open: boolean, load: (isCurrent: () => boolean) => void): void {
  const generation = useRef(0);
  useEffect(() => {
    generation.current += 1;
    if (!open) return;
    const mine = generation.current;
    load(() => generation.current === mine);
    return () => {
      generation.current += 1;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open, ...keys]);
}

export function SettingsDialog(props: SettingsDialogProps) {
  const { open, settings } = props;
  const t = useT();
  const accessToken = useAuth((state) => state.session?.accessToken);
  const user = useAuth((state) => state.user ?? state.session?.user);
  const [activeTab, setActiveTab] = useState<SettingsTabId>(props.initialTab ?? 'general');
  const [remoteConfig, setRemoteConfig] = useState<Record<string, unknown>>();
  const [remoteConfigStatus, setRemoteConfigStatus] = useState<SettingsStatus>({ tone: 'idle', message: t('settings.remoteConfig.notLoaded') });
  const [profile, setProfile] = useState<unknown>();
  const [balance, setBalance] = useState<number>();
  const panel = usePanelState(open, props.refreshRuntimeStatus);
  const panelStatus = panel.status;
  const connection = { base: settings.backendBaseUrl, installation: settings.installationId };

  useEffect(() => {
    if (open) setActiveTab(props.initialTab ?? 'general');
  }, [open, props.initialTab]);

  // A closed dialog forgets whether its configuration was known, so that a tab shown at the
  // next opening waits for the fresh answer (the Skills tab asks Zindle only once it is known).
  useEffect(() => {
    if (!open) setRemoteConfigStatus({ tone: 'checking', message: t('settings.remoteConfig.loading') });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);

  useCurrentLoad([connection.base, connection.installation], open, (isCurrent) => {
    setRemoteConfigStatus({ tone: 'checking', message: t('settings.remoteConfig.loading') });
    withSettingsSessionRetry(settings, t('settings.remoteConfig.loginRequired'), (config) => getAppConfig(config))
      .then((reply) => {
        if (reply === undefined) throw new Error(t('settings.remoteConfig.requiresDesktop'));
        if (!isObject(reply)) throw new Error(t('settings.remoteConfig.invalid'));
        if (!isCurrent()) return;
        setRemoteConfig(reply);
        setRemoteConfigStatus(IDLE_STATUS);
      })
      .catch((error: unknown) => {
        if (!isCurrent()) return;
        setRemoteConfig(undefined);
        setRemoteConfigStatus({ tone: 'error', message: t('settings.remoteConfig.failed'), detail: settingsFailureText(error) });
      });
  });

  useCurrentLoad([connection.base, connection.installation, accessToken], open, (isCurrent) => {
    setProfile(undefined);
    if (!accessToken) return;
    withSettingsSessionRetry(settings, t('settings.profile.loginRequiredLoad'), (config) => authStore().readProfile(config))
      .then((reply) => isCurrent() && setProfile(reply))
      .catch(() => undefined);
  });

  const [creditsTick, setCreditsTick] = useState(0);
  useEffect(() => {
    if (!open) return undefined;
    const onProfile = (event: Event) => setProfile((event as CustomEvent).detail);
    window.addEventListener(PROFILE_UPDATED_EVENT, onProfile);
    const stopCredits = onCreditsChanged(() => setCreditsTick((tick) => tick + 1));
    return () => {
      window.removeEventListener(PROFILE_UPDATED_EVENT, onProfile);
      stopCredits();
    };
  }, [open]);

  useCurrentLoad([connection.base, connection.installation, accessToken, creditsTick], open, (isCurrent) => {
    if (!accessToken) {
      setBalance(undefined);
      return;
    }
    withSettingsSessionRetry(settings, t('settings.credits.loginRequired'), (config) =>
      callBackendCommand('backend_get_credits', { config, request: { limit: 1 } }),
    )
      .then((reply) => {
        if (!isCurrent()) return;
        const account = isObject(reply) && isObject(reply.account) ? reply.account : {};
        setBalance(balanceValue(account.balance));
      })
      .catch(() => isCurrent() && setBalance(undefined));
  });


  if (!open) return null;
  const signedIn = Boolean(accessToken);
  const shown = shownTab(activeTab, signedIn);
  const tab = settingsTab(shown);
  const label = accountButtonLabel(profile, user, signedIn, t);
  const shownBalance = balance ?? profileBalance(profile);
  const context: TabContext = {
    settings,
    updateSettings: props.updateSettings,
    runtimeStatus: props.runtimeStatus,
    refreshRuntimeStatus: props.refreshRuntimeStatus,
    refreshModelCatalog: props.refreshModelCatalog,
    remoteConfig,
    remoteConfigStatus,
    profile,
    panelStatus,
    panel,
  };
  const profileImage = isObject(profile) && typeof profile.avatarUrl === 'string' ? profile.avatarUrl : user?.avatarUrl;

  return (
    <Dialog labelledBy="settings-title" className="kiv-settings-modal" onClose={props.onClose}>
      <div className="kiv-settings-frame">
        <aside className="kiv-settings-sidebar">
          <button
            type="button"
            className="kiv-settings-account"
            aria-current={shown === 'user' ? 'page' : undefined}
            onClick={() => setActiveTab('user')}
          >
            <AccountAvatar label={label.name} imageUrl={signedIn ? profileImage : undefined} />
            <span className="kiv-settings-account-text">
              <span className="kiv-settings-account-name">{label.name}</span>
              {label.email && <span className="kiv-settings-account-email">{label.email}</span>}
            </span>
          </button>
          <nav className="kiv-settings-tabs" aria-label={t('settings.heading')}>
            {TAB_GROUPS.map((group) => (
              <div key={group.labelKey} className="kiv-settings-nav-group" role="group" aria-label={t(group.labelKey)}>
                {group.tabs
                  .filter((id) => id !== 'usage' || signedIn)
                  .map((id) => (
                    <button
                      key={id}
                      type="button"
                      className="kiv-settings-tab"
                      data-tab={id}
                      aria-current={shown === id ? 'page' : undefined}
                      onClick={() => setActiveTab(id)}
                    >
                      <MaterialIcon name={settingsTab(id).icon} />
                      <span className="kiv-settings-tab-label">{t(`settings.tab.${id}`)}</span>
                      {id === 'usage' && <span className="kiv-settings-tab-balance">{shownBalance === undefined ? '—' : shownBalance.toLocaleString()}</span>}
                      {id === 'ae' && aeNeedsAttention(props.runtimeStatus.aeConnection, panelStatus) && (
                        <span className="kiv-settings-tab-dot" title={t('settings.ae.connection.attention')} />
                      )}
                    </button>
                  ))}
              </div>
            ))}
          </nav>
          <div className="kiv-settings-nav-footer">
            <span>
              Kiv <code>{APP_VERSION}</code>
            </span>
            <span aria-hidden="true">·</span>
            <button type="button" aria-label={t('settings.feedback.open')} disabled={!props.onOpenFeedback} onClick={props.onOpenFeedback}>
              {t('settings.feedback.label')}
            </button>
          </div>
        </aside>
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

