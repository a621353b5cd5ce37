// What the profile view does for the signed-in user: save the nickname, upload an avatar,
// open the Brelo account page, link a Brelo account and sign out, each reporting in one
// status line that can retry the last action.
import { useRef, useState, type MutableRefObject } from 'react';
import { hasDesktopHost } from '../bridge/bridge';
import { command } from '../bridge/command';
import { isAbortError } from '../account/breloErrors';
import { awaitBreloSignIn, openBreloAccountPortal, startBreloSignIn } from '../account/breloHandoff';
import { accountPageUrl } from '../account/breloIdentity';
import { authStore } from '../stores/auth';
import type { WorkspaceSettings } from '../stores/settings';
import { isObject } from '../stores/values';
import { useT } from '../texts/t';
import { avatarRefusal, linkFailureKey, linkOutcome } from './accountRules';
import { IDLE_STATUS, settingsBackendConfig, settingsFailureText, withSettingsSessionRetry, type SettingsStatus } from './settingsCalls';

interface ProfileActionsInput {
  settings: WorkspaceSettings;
  alive: MutableRefObject<boolean>;
  link: MutableRefObject<AbortController | null>;
  profile: Record<string, unknown> | undefined;
  nickname: string;
  adopt: (reply: Record<string, unknown>) => void;
  flash: { show: () => void; clear: () => void };
}

export function useProfileActions({ settings, alive, link, profile, nickname, adopt, flash }: ProfileActionsInput) {
  const t = useT();
  const [actionStatus, setActionStatus] = useState<SettingsStatus>(IDLE_STATUS);
  const [uploading, setUploading] = useState(false);
  const saving = useRef(false);
  const lastAction = useRef<() => void>(() => {});

  const applyAnswer = (reply: unknown) => {
    if (!isObject(reply)) return;
    adopt(reply);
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
        return command('backend_patch_profile', { config, request: { nickname: trimmed } });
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
        return command('backend_upload_profile_avatar', { config, request });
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

  return { actionStatus, uploading, saveNickname, uploadAvatar, manageAccount, linkBrelo, signOut, retry: () => lastAction.current() };
}
