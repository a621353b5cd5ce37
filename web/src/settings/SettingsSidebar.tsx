// The settings dialog's sidebar: the account button, the tab groups (the balance beside
// Usage, a dot on After Effects when it needs attention) and the version and feedback footer.
import { APP_VERSION } from '../stores/buildSettings';
import { useT } from '../texts/t';
import { MaterialIcon } from '../ui/MaterialIcon';
import { AccountAvatar } from './blocks';
import { settingsTab, TAB_GROUPS, type SettingsTabId } from '../account/settingsTabs';

interface SettingsSidebarProps {
  shown: SettingsTabId;
  signedIn: boolean;
  label: { name: string; email?: string };
  profileImage: string | null | undefined;
  shownBalance: number | undefined;
  aeAttention: boolean;
  onTab: (tab: SettingsTabId) => void;
  onOpenFeedback?: () => void;
}

export function SettingsSidebar({ shown, signedIn, label, profileImage, shownBalance, aeAttention, onTab, onOpenFeedback }: SettingsSidebarProps) {
  const t = useT();
  return (
    <aside className="kiv-settings-sidebar">
      <button type="button" className="kiv-settings-account" aria-current={shown === 'user' ? 'page' : undefined} onClick={() => onTab('user')}>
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
                <button key={id} type="button" className="kiv-settings-tab" data-tab={id} aria-current={shown === id ? 'page' : undefined} onClick={() => onTab(id)}>
                  <MaterialIcon name={settingsTab(id).icon} />
                  <span className="kiv-settings-tab-label">{t(`settings.tab.${id}`)}</span>
                  {id === 'usage' && <span className="kiv-settings-tab-balance">{shownBalance === undefined ? '—' : shownBalance.toLocaleString()}</span>}
                  {id === 'ae' && aeAttention && <span className="kiv-settings-tab-dot" title={t('settings.ae.connection.attention')} />}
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
        <button type="button" title={t('settings.feedback.open')} disabled={!onOpenFeedback} onClick={onOpenFeedback}>
          {t('settings.feedback.label')}
        </button>
      </div>
    </aside>
  );
}
