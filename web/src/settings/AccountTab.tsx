// The Account tab: the signed-out sign-in card, or the profile with nickname, avatar,
// the Brelo account page and link, and signing out.
import { useCallback, useEffect, useRef, useState } from 'react';
import { callBackendCommand, hasDesktopHost } from '../bridge/bridge';
import { failureText } from '../bridge/backendError';
import { isAbortError } from '../account/breloErrors';
import { awaitBreloSignIn, openBreloAccountPortal, startBreloSignIn } from '../account/breloHandoff';
import { accountPageUrl } from '../account/breloIdentity';
import { authStore, signInConfig, useAuth } from '../stores/auth';
import { isObject } from '../stores/values';
import { useT } from '../texts/t';
import { accountButtonLabel } from '../account/settingsTabs';
import { AccountAvatar, Card, Group, InlineConfirm, Row, SavedFlash, StatusLine, useSavedFlash } from './blocks';
import type { TabContext } from './tabContext';
import { avatarRefusal, linkFailureKey, linkOutcome, profileName } from './accountRules';
import { IDLE_STATUS, settingsBackendConfig, settingsFailureText, withSettingsSessionRetry, type SettingsStatus } from './settingsCalls';

export function AccountTab({ context }: { context: TabContext }) {
  const signedIn = useAuth((state) => Boolean(state.session?.accessToken) && Boolean(state.user ?? state.session?.user));
  const userId = useAuth((state) => (state.user ?? state.session?.user)?.id);
  return signedIn ? <ProfileView key={userId} context={context} /> : <SignInCard />;
}

function SignInCard() {
  const t = useT();
  const [status, setStatus] = useState<SettingsStatus>(IDLE_STATUS);
  const pending = useRef<AbortController | null>(null);
  useEffect(() => () => pending.current?.abort(), []);
  const signIn = async () => {
    if (pending.current) return;
    const controller = new AbortController();
    pending.current = controller;
    setStatus({ tone: 'checking', message: t('auth.notice.waitingBrelo') });
    try {
      const auth = authStore();
      const captured = await auth.captureLoginGenerations();
      const config = signInConfig();
      const transaction = await startBreloSignIn(config, { signal: controller.signal });
      const result = await awaitBreloSignIn(config, transaction, { signal: controller.signal });
      if (result.kind === 'unmapped') throw new Error(result.message);
      await auth.commitSignIn(result.session, captured);
      setStatus(IDLE_STATUS);
    } catch (error) {
      if (isAbortError(error) || controller.signal.aborted) return;
      setStatus({ tone: 'error', message: t('auth.error.signInFailed'), detail: failureText(error), retry: () => void signIn() });
    } finally {
      if (pending.current === controller) pending.current = null;
    }
  };
  return (
    <Card className="kiv-settings-signin-card">
      <h3>{t('settings.account.loginTitle')}</h3>
      <p>{t('settings.account.loginDescription')}</p>
      <button type="button" className="kiv-primary" disabled={status.tone === 'checking'} onClick={() => void signIn()}>
        {t('settings.account.login')}
      </button>
      <StatusLine status={status} />
    </Card>
  );
}

function ProfileView({ context }: { context: TabContext }) {
  const t = useT();
  const { settings } = context;
  const user = useAuth((state) => state.user ?? state.session?.user);
  const accessToken = useAuth((state) => state.session?.accessToken);
  const [profile, setProfile] = useState<Record<string, unknown>>();
  const [nickname, setNickname] = useState('');
  const [loadStatus, setLoadStatus] = useState<SettingsStatus>(IDLE_STATUS);
  const [actionStatus, setActionStatus] = useState<SettingsStatus>(IDLE_STATUS);
  const [uploading, setUploading] = useState(false);
  const saving = useRef(false);
  const lastAction = useRef<() => void>(() => {});
  const sequence = useRef(0);
  const link = useRef<AbortController | null>(null);
  const alive = useRef(true);
  const fileInput = useRef<HTMLInputElement>(null);
  const flash = useSavedFlash();
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      link.current?.abort();
    };
  }, []);

  const load = useCallback(() => {
    const mine = ++sequence.current;
    setLoadStatus(IDLE_STATUS);
    withSettingsSessionRetry(settings, t('settings.profile.loginRequiredLoad'), async (config) => {
      const reply = await authStore().readProfile(config);
      if (reply === undefined || reply === null) throw new Error(t('settings.profile.requiresDesktop'));
      return reply;
    })
      .then((reply) => {
        if (!alive.current || mine !== sequence.current || !isObject(reply)) return;
        setProfile(reply);
        setNickname(typeof reply.nickname === 'string' ? reply.nickname : '');
      })
      .catch((error: unknown) => {
        if (!alive.current || mine !== sequence.current) return;
        setLoadStatus({ tone: 'error', message: t('settings.profile.loadFailed'), detail: settingsFailureText(error) });
      });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [settings.backendBaseUrl, settings.installationId, accessToken]);
  useEffect(load, [load]);

  const applyAnswer = (reply: unknown) => {
    if (!isObject(reply)) return;
    setProfile(reply);
    setNickname(typeof reply.nickname === 'string' ? reply.nickname : '');
    authStore().applyProfile(reply);
    flash.show();
    setActionStatus(IDLE_STATUS);
  };

  const saveNickname = async () => {
    const trimmed = nickname.trim();
    const current = typeof profile?.nickname === 'string' ? profile.nickname : '';
    if (!profile || saving.current || trimmed === current) return;
    saving.current = true;
    lastAction.current = () => void saveNickname();
    flash.clear();
    setActionStatus({ tone: 'checking', message: t('settings.profile.saving') });
    try {
      const reply = await withSettingsSessionRetry(settings, t('settings.profile.loginRequiredSave'), async (config) => {
        if (!hasDesktopHost()) throw new Error(t('settings.profile.saveRequiresDesktop'));
        return callBackendCommand('backend_patch_profile', { config, request: { nickname: trimmed } });
      });
      if (reply === undefined || reply === null) throw new Error(t('settings.profile.saveRequiresDesktop'));
      if (alive.current) applyAnswer(reply);
    } catch (error) {
      if (alive.current) setActionStatus({ tone: 'error', message: t('settings.profile.saveFailed'), detail: settingsFailureText(error) });
    } finally {
      saving.current = false;
    }
  };

  const uploadAvatar = async (file: File) => {
    lastAction.current = () => void uploadAvatar(file);
    const refusal = avatarRefusal(file);
    if (refusal) {
      setActionStatus({ tone: 'error', message: t(refusal) });
      return;
    }
    setUploading(true);
    setActionStatus({ tone: 'checking', message: t('settings.avatar.uploading') });
    try {
      const bytes = Array.from(new Uint8Array(await file.arrayBuffer()));
      const request = { filename: file.name || 'avatar.png', mimeType: file.type, bytes };
      const reply = await withSettingsSessionRetry(settings, t('settings.avatar.loginRequired'), async (config) => {
        if (!hasDesktopHost()) throw new Error(t('settings.avatar.requiresDesktop'));
        return callBackendCommand('backend_upload_profile_avatar', { config, request });
      });
      if (reply === undefined || reply === null) throw new Error(t('settings.avatar.requiresDesktop'));
      if (alive.current) applyAnswer(reply);
    } catch (error) {
      if (alive.current) setActionStatus({ tone: 'error', message: t('settings.avatar.uploadFailed'), detail: settingsFailureText(error) });
    } finally {
      if (alive.current) setUploading(false);
    }
  };

  const manageAccount = async () => {
    lastAction.current = () => void manageAccount();
    setActionStatus({ tone: 'checking', message: t('settings.brelo.opening') });
    try {
      await openBreloAccountPortal(accountPageUrl());
      if (alive.current) setActionStatus(IDLE_STATUS);
    } catch (error) {
      if (alive.current) setActionStatus({ tone: 'error', message: t('settings.brelo.openFailed'), detail: settingsFailureText(error) });
    }
  };

  const linkBrelo = async () => {
    if (link.current) return;
    lastAction.current = () => void linkBrelo();
    const controller = new AbortController();
    link.current = controller;
    setActionStatus({ tone: 'checking', message: t('settings.brelo.linking') });
    try {
      const auth = authStore();
      const captured = await auth.captureLoginGenerations();
      const config = settingsBackendConfig(settings);
      const transaction = await startBreloSignIn(config, { claimExistingKivProfile: true, signal: controller.signal });
      const result = await awaitBreloSignIn(config, transaction, { signal: controller.signal });
      if (!alive.current || controller.signal.aborted) return;
      const outcome = linkOutcome(result, auth.currentUser()?.id);
      if (outcome.tone === 'error') {
        setActionStatus({ tone: 'error', message: t(outcome.key) });
        return;
      }
      if (result.kind === 'session') await auth.commitSignIn(result.session, captured);
      if (alive.current) setActionStatus({ tone: 'ok', message: t('settings.brelo.linked') });
    } catch (error) {
      if (!alive.current || controller.signal.aborted || isAbortError(error)) return;
      setActionStatus({ tone: 'error', message: t(linkFailureKey(error)), detail: settingsFailureText(error) });
    } finally {
      if (link.current === controller) link.current = null;
    }
  };

  const signOut = async () => {
    lastAction.current = () => void signOut();
    try {
      await authStore().signOut();
    } catch (error) {
      if (alive.current) setActionStatus({ tone: 'error', message: t('settings.profile.signOutFailed'), detail: settingsFailureText(error) });
    }
  };

  const shown = profileName(profile, user, t);
  const checking = actionStatus.tone === 'checking';
  const imageUrl = (typeof profile?.avatarUrl === 'string' && profile.avatarUrl) || user?.avatarUrl;
  const label = accountButtonLabel(profile, user, true, t).name;
  return (
    <>
      <header className="kiv-settings-profile-header">
        <button
          type="button"
          className="kiv-settings-avatar-button"
          aria-label={t('settings.profile.changeAvatar')}
          title={t('settings.profile.changeAvatar')}
          disabled={uploading || checking}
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
            if (file) void uploadAvatar(file);
          }}
        />
        <div>
          <div className="kiv-settings-profile-name">{shown.name}</div>
          <div className="kiv-settings-profile-email">{shown.email}</div>
        </div>
      </header>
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
            onBlur={() => void saveNickname()}
          />
        </Row>
      </Group>
      <Group title={t('settings.title.user')}>
        <Row name={t('settings.brelo.account')} description={t('settings.brelo.description')}>
          <button type="button" onClick={() => void manageAccount()}>
            {t('settings.brelo.manage')} ↗
          </button>
        </Row>
        <Row name={t('settings.brelo.link')} description={t('settings.brelo.linkDescription')}>
          <InlineConfirm label={t('settings.brelo.link')} disabled={checking} onConfirm={() => void linkBrelo()} />
        </Row>
        <Row name={t('settings.profile.signOut')} description={t('settings.profile.currentLogin', { email: shown.email })}>
          <InlineConfirm danger label={t('settings.profile.signOut')} onConfirm={signOut} />
        </Row>
      </Group>
      <StatusLine status={loadStatus} retry={load} />
      <StatusLine status={actionStatus} retry={() => lastAction.current()} />
    </>
  );
}
