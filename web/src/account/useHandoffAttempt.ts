// The hand-off to the sign-in service in the system browser: one attempt is current at a
// time; a newer attempt, cancel or Escape retires the running one and its late results are
// dropped. The notice and error it shows are kept here, the password form shares the error.
import { useEffect, useRef, useState } from 'react';
import { failureText } from '../bridge/backendError';
import { hasDesktopHost } from '../bridge/bridge';
import { authStore, signInConfig, type Generations } from '../stores/auth';
import type { SignInSession } from '../stores/signInSession';
import { STORAGE_KEYS, removeKey, writeText } from '../base/storage';
import { isAbortError, type UnmappedReason } from './breloErrors';
import { awaitBreloSignIn, startBreloSignIn } from './breloHandoff';
import { signInErrorKey } from './signInErrorText';

type AttemptKind = 'login' | 'register' | 'recovery';

// A text to show: a key of the tables, or a message shown as it is.
export type Shown = { key: string } | { text: string };

const OPENED: Record<AttemptKind, string> = {
  login: 'auth.notice.signInOpened',
  register: 'auth.notice.registrationOpened',
  recovery: 'auth.notice.recoveryOpened',
};

const WAITING: Record<AttemptKind, string> = {
  login: 'auth.notice.waitingBrelo',
  register: 'auth.notice.waitingRegistration',
  recovery: 'auth.notice.waitingRecovery',
};

const UNMAPPED: Partial<Record<UnmappedReason, string>> = {
  existing_kiv_account: 'auth.error.existingKivAccount',
  identity_conflict: 'auth.error.identityConflict',
  new_user_registration_required: 'auth.error.registrationDisabled',
};

function failureShown(error: unknown): Shown {
  const key = signInErrorKey(error);
  return key ? { key } : { text: failureText(error) };
}

// A registration's onboarding marker is written before the session commits: the workspace
// reads it once, right after it hydrates for the new login, and a later write would miss that.
async function commitMarkingRegistration(session: SignInSession, captured: Generations, registered: boolean): Promise<void> {
  if (registered) writeText(STORAGE_KEYS.onboardingAeSetupPending, new Date().toISOString());
  try {
    await authStore().commitSignIn(session, captured);
  } catch (failure) {
    if (registered) removeKey(STORAGE_KEYS.onboardingAeSetupPending);
    throw failure;
  }
}

export function useHandoffAttempt() {
  const [running, setRunning] = useState(false);
  const [notice, setNotice] = useState<Shown>();
  const [error, setError] = useState<Shown>();
  const attempt = useRef<{ number: number; controller?: AbortController }>({ number: 0 });

  useEffect(() => () => attempt.current.controller?.abort(), []);

  const cancel = () => {
    attempt.current.number += 1;
    attempt.current.controller?.abort();
    attempt.current.controller = undefined;
    setRunning(false);
    setNotice(undefined);
    setError(undefined);
  };

  useEffect(() => {
    if (!running && !notice && !error) return undefined;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') cancel();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [running, notice, error]);

  const startAttempt = async (kind: AttemptKind) => {
    const current = attempt.current;
    const number = (current.number += 1);
    current.controller?.abort();
    const controller = new AbortController();
    current.controller = controller;
    const isCurrent = () => attempt.current.number === number;
    setRunning(true);
    setNotice(undefined);
    setError(undefined);
    const auth = authStore();
    try {
      const captured = await auth.captureLoginGenerations();
      if (!hasDesktopHost()) {
        setError({ key: 'auth.error.breloRuntimeUnavailable' });
        return;
      }
      const intent = kind === 'register' ? 'register' : 'login';
      const config = signInConfig();
      const transaction = await startBreloSignIn(config, {
        intent,
        passwordRecovery: kind === 'recovery',
        signal: controller.signal,
      });
      if (!isCurrent()) return;
      setNotice({ key: OPENED[kind] });
      const result = await awaitBreloSignIn(config, transaction, {
        signal: controller.signal,
        onStatus: (status) => {
          if (!isCurrent()) return;
          if (status.status === 'authorized' || status.status === 'completed') setNotice({ key: 'auth.notice.verified' });
          else if (status.status === 'pending') setNotice({ key: WAITING[kind] });
        },
      });
      if (!isCurrent()) return;
      if (result.kind === 'unmapped') {
        setNotice(undefined);
        setError({ key: UNMAPPED[result.reason] ?? 'auth.error.identityUnlinked' });
        return;
      }
      await commitMarkingRegistration(result.session, captured, intent === 'register');
      auth.readProfile().catch((failure: unknown) => console.warn('Kiv: reading the profile after sign-in failed', failureText(failure)));
    } catch (failure) {
      if (!isCurrent() || isAbortError(failure)) return;
      setNotice(undefined);
      setError(failureShown(failure));
    } finally {
      if (isCurrent()) setRunning(false);
    }
  };

  return { running, notice, error, setError, cancel, startAttempt };
}
