// The signed-in user's profile as the backend holds it: loaded on entry and whenever the
// backend or session changes (through the dialog's read, joined when it runs), with the
// nickname being edited kept beside it.
import { useCallback, useEffect, useRef, useState, type MutableRefObject } from 'react';
import type { WorkspaceSettings } from '../stores/settings';
import { isObject } from '../stores/values';
import { useT } from '../texts/t';
import { IDLE_STATUS, settingsFailureText, type SettingsStatus } from './settingsCalls';

export function useProfileRecord(
  settings: WorkspaceSettings,
  accessToken: string | undefined,
  readProfile: () => Promise<unknown>,
  alive: MutableRefObject<boolean>,
) {
  const t = useT();
  const [profile, setProfile] = useState<Record<string, unknown>>();
  const [nickname, setNickname] = useState('');
  const [loadStatus, setLoadStatus] = useState<SettingsStatus>(IDLE_STATUS);
  const sequence = useRef(0);

  // Shows a profile the backend answered with, its nickname in the field.
  const adopt = useCallback((reply: Record<string, unknown>) => {
    setProfile(reply);
    setNickname(typeof reply.nickname === 'string' ? reply.nickname : '');
  }, []);

  const load = useCallback(() => {
    const mine = ++sequence.current;
    setLoadStatus(IDLE_STATUS);
    readProfile()
      .then((reply) => {
        if (reply === undefined || reply === null) throw new Error(t('settings.profile.requiresDesktop'));
        if (!alive.current || mine !== sequence.current || !isObject(reply)) return;
        adopt(reply);
      })
      .catch((error: unknown) => {
        if (!alive.current || mine !== sequence.current) return;
        setLoadStatus({ tone: 'error', message: t('settings.profile.loadFailed'), detail: settingsFailureText(error) });
      });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [settings.backendBaseUrl, settings.installationId, accessToken]);
  useEffect(load, [load]);

  return { profile, nickname, setNickname, loadStatus, load, adopt };
}
