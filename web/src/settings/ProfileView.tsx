// The Account tab's profile for a signed-in user: avatar, name and email, the nickname,
// the Brelo account page and link, and signing out.
import { useEffect, useRef } from 'react';
import { useAuth } from '../stores/auth';
import { useT } from '../texts/t';
import { accountButtonLabel } from '../account/settingsTabs';
import { AccountAvatar, Group, InlineConfirm, Row, SavedFlash, StatusLine, useSavedFlash } from './blocks';
import type { TabContext } from './tabContext';
import { profileName } from './accountRules';
import { useProfileActions } from './useProfileActions';
import { useProfileRecord } from './useProfileRecord';

interface ProfileHeaderProps {
  label: string;
  imageUrl: string | null | undefined;
  name: string;
  email: string;
  uploading: boolean;
  disabled: boolean;
  onFile: (file: File) => void;
}

// The avatar button with its hidden file picker, beside the name and email.
function ProfileHeader({ label, imageUrl, name, email, uploading, disabled, onFile }: ProfileHeaderProps) {
  const t = useT();
  const fileInput = useRef<HTMLInputElement>(null);
  return (
    <header className="kiv-settings-profile-header">
      <button
        type="button"
        className="kiv-settings-avatar-button"
        aria-label={t('settings.profile.changeAvatar')}
        title={t('settings.profile.changeAvatar')}
        disabled={disabled}
        onClick={() => fileInput.current?.click()}
      >
        <AccountAvatar label={label} imageUrl={imageUrl} size="medium" />
        <span className="kiv-settings-avatar-overlay">{uploading ? '...' : t('settings.profile.editAvatar')}</span>
      </button>
      <input
        ref={fileInput}
        type="file"
        accept="image/*"
        hidden
        data-testid="avatar-file"
        onChange={(event) => {
          const file = event.target.files?.[0];
          event.target.value = '';
          if (file) onFile(file);
        }}
      />
      <div>
        <div className="kiv-settings-profile-name">{name}</div>
        <div className="kiv-settings-profile-email">{email}</div>
      </div>
    </header>
  );
}

export function ProfileView({ context }: { context: TabContext }) {
  const t = useT();
  const { settings } = context;
  const user = useAuth((state) => state.user ?? state.session?.user);
  const accessToken = useAuth((state) => state.session?.accessToken);
  const link = useRef<AbortController | null>(null);
  const alive = useRef(true);
  const flash = useSavedFlash();
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      link.current?.abort();
    };
  }, []);
  const { profile, nickname, setNickname, loadStatus, load, adopt } = useProfileRecord(settings, accessToken, context.readProfile, alive);
  const actions = useProfileActions({ settings, alive, link, profile, nickname, adopt, flash });
  const { uploading } = actions;

  const shown = profileName(profile, user, t);
  const checking = actions.actionStatus.tone === 'checking';
  const imageUrl = (typeof profile?.avatarUrl === 'string' && profile.avatarUrl) || user?.avatarUrl;
  return (
    <>
      <ProfileHeader
        label={accountButtonLabel(profile, user, true, t).name}
        imageUrl={imageUrl}
        name={shown.name}
        email={shown.email}
        uploading={uploading}
        disabled={uploading || checking}
        onFile={(file) => void actions.uploadAvatar(file)}
      />
      <Group title={t('settings.profile.heading')}>
        <Row name={t('settings.profile.nickname')} description={t('settings.profile.nicknameDescription')}>
          <SavedFlash visible={flash.visible} />
          <input
            className="kiv-settings-text-field"
            aria-label={t('settings.profile.nickname')}
            value={nickname}
            disabled={!profile || checking || uploading}
            onChange={(event) => {
              setNickname(event.target.value);
              flash.clear();
            }}
            onBlur={() => void actions.saveNickname()}
          />
        </Row>
      </Group>
      <Group title={t('settings.title.user')}>
        <Row name={t('settings.brelo.account')} description={t('settings.brelo.description')}>
          <button type="button" onClick={() => void actions.manageAccount()}>
            {t('settings.brelo.manage')} ↗
          </button>
        </Row>
        <Row name={t('settings.brelo.link')} description={t('settings.brelo.linkDescription')}>
          <InlineConfirm label={t('settings.brelo.link')} disabled={checking} onConfirm={() => void actions.linkBrelo()} />
        </Row>
        <Row name={t('settings.profile.signOut')} description={t('settings.profile.currentLogin', { email: shown.email })}>
          <InlineConfirm danger label={t('settings.profile.signOut')} onConfirm={actions.signOut} />
        </Row>
      </Group>
      <StatusLine status={loadStatus} retry={load} />
      <StatusLine status={actions.actionStatus} retry={actions.retry} />
    </>
  );
}
