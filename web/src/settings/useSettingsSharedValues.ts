// The values the settings tabs share, loaded while the dialog is open: the remote app
// configuration, the profile (also as the profile-updated event announces it) and the
// credit balance (again whenever credits change).
import { useCallback, useEffect, useRef, useState } from 'react';
import { getAppConfig } from '../bridge/commands';
import { command } from '../bridge/command';
import { authStore, PROFILE_UPDATED_EVENT } from '../stores/auth';
import type { WorkspaceSettings } from '../stores/settings';
import { isObject } from '../stores/values';
import { useT } from '../texts/t';
import { onCreditsChanged } from '../engine/creditsAnnouncement';
import { balanceValue } from '../account/settingsTabs';
import { IDLE_STATUS, settingsFailureText, withSettingsSessionRetry, type SettingsStatus } from './settingsCalls';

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

// The profile read the dialog and the Account tab share: a read asked for while one for the
// same backend, installation and session runs joins it, so opening the dialog on the
// Account tab reads the profile once. A read asked for later starts afresh.
function useSharedProfileRead(settings: WorkspaceSettings, accessToken: string | undefined): () => Promise<unknown> {
  const t = useT();
  const current = useRef({ settings, t });
  current.current = { settings, t };
  const running = useRef<{ key: string; read: Promise<unknown> }>(undefined);
  const key = JSON.stringify([settings.backendBaseUrl, settings.installationId, accessToken ?? '']);
  return useCallback(() => {
    if (running.current?.key === key) return running.current.read;
    const { settings: used, t: text } = current.current;
    const read = withSettingsSessionRetry(used, text('settings.profile.loginRequiredLoad'), (config) => authStore().readProfile(config));
    const entry = { key, read };
    running.current = entry;
    const forget = () => {
      if (running.current === entry) running.current = undefined;
    };
    read.then(forget, forget);
    return read;
  }, [key]);
}

export function useSettingsSharedValues(open: boolean, settings: WorkspaceSettings, accessToken: string | undefined) {
  const t = useT();
  const [remoteConfig, setRemoteConfig] = useState<Record<string, unknown>>();
  const [remoteConfigStatus, setRemoteConfigStatus] = useState<SettingsStatus>({ tone: 'idle', message: t('settings.remoteConfig.notLoaded') });
  const [profile, setProfile] = useState<unknown>();
  const [balance, setBalance] = useState<number>();
  const connection = { base: settings.backendBaseUrl, installation: settings.installationId };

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

  const readProfile = useSharedProfileRead(settings, accessToken);
  useCurrentLoad([connection.base, connection.installation, accessToken], open, (isCurrent) => {
    setProfile(undefined);
    if (!accessToken) return;
    readProfile()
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
      command('backend_get_credits', { config, request: { limit: 1 } }),
    )
      .then((reply) => {
        if (!isCurrent()) return;
        const account = isObject(reply) && isObject(reply.account) ? reply.account : {};
        setBalance(balanceValue(account.balance));
      })
      .catch(() => isCurrent() && setBalance(undefined));
  });

  return { remoteConfig, remoteConfigStatus, profile, readProfile, balance };
}
