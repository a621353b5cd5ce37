// The Account tab: the signed-out sign-in card, or the signed-in user's profile.
import { useEffect, useRef, useState } from 'react';
import { failureText } from '../bridge/backendError';
import { isAbortError } from '../account/breloErrors';
import { awaitBreloSignIn, startBreloSignIn } from '../account/breloHandoff';
import { authStore, signInConfig, useAuth } from '../stores/auth';
import { useT } from '../texts/t';
import { Card, StatusLine } from './blocks';
import type { TabContext } from './tabContext';
import { ProfileView } from './ProfileView';
import { IDLE_STATUS, type SettingsStatus } from './settingsCalls';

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
