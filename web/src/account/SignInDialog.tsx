// The full-window sign-in dialog: the hand-off to the sign-in service in the system
// browser (sign in, create an account, recover a password) and, folded away, the email
// and password form. One hand-off attempt is current at a time; a newer attempt, the
// cancel button or Escape retires the running one and its late results are dropped.
import { useEffect, useRef, useState, type FormEvent, type MouseEvent } from 'react';
import { failureText } from '../bridge/backendError';
import { hasDesktopHost } from '../bridge/bridge';
import { windowControls } from '../bridge/shellServices';
import { trackPending } from '../bridge/settled';
import { startsWindowDrag } from '../bridge/windowDrag';
import { authStore, signInConfig, type Generations } from '../stores/auth';
import type { SignInSession } from '../stores/signInSession';
import { STORAGE_KEYS, removeKey, writeText } from '../base/storage';
import { useT } from '../texts/t';
import { MaterialIcon } from '../ui/MaterialIcon';
import { isAbortError, type UnmappedReason } from './breloErrors';
import { awaitBreloSignIn, startBreloSignIn } from './breloHandoff';
import { isHandoffOffered } from './breloIdentity';
import { checkReadiness, type Readiness } from './readiness';
import { signInErrorKey } from './signInErrorText';

type AttemptKind = 'login' | 'register' | 'recovery';

// A text to show: a key of the tables, or a message shown as it is.
type Shown = { key: string } | { text: string };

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

// The readiness check runs once while the page lives.
let readinessCheck: Promise<Readiness> | undefined;

function readinessOnce(): Promise<Readiness> {
  readinessCheck ??= checkReadiness(signInConfig());
  return readinessCheck;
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

function closeWindow(): void {
  if (!hasDesktopHost()) {
    window.close();
    return;
  }
  windowControls.close().catch((error: unknown) => console.warn('Kiv: closing the window failed', error));
}

function dragOnPress(event: MouseEvent): void {
  if (!startsWindowDrag(event.nativeEvent)) return;
  windowControls.startDragging().catch((error: unknown) => console.warn('Kiv auth window drag failed', error));
}

export function SignInDialog() {
  const t = useT();
  const [readiness, setReadiness] = useState<Readiness>({ status: 'checking' });
  const [running, setRunning] = useState(false);
  const [notice, setNotice] = useState<Shown>();
  const [error, setError] = useState<Shown>();
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [emailRunning, setEmailRunning] = useState(false);
  const attempt = useRef<{ number: number; controller?: AbortController }>({ number: 0 });

  useEffect(() => {
    let mounted = true;
    trackPending(readinessOnce()).then((result) => mounted && setReadiness(result));
    return () => {
      mounted = false;
    };
  }, []);

  useEffect(() => () => attempt.current.controller?.abort(), []);

  const offered = readiness.status === 'ok' && isHandoffOffered(readiness.config);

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

  const submitEmail = async (event: FormEvent) => {
    event.preventDefault();
    setEmailRunning(true);
    setError(undefined);
    try {
      await authStore().signInWithEmail(email, password);
      setPassword('');
    } catch {
      setError({ key: 'auth.error.signInFailed' });
    } finally {
      setEmailRunning(false);
    }
  };

  const show = (shown: Shown) => ('key' in shown ? t(shown.key) : shown.text);
  const mainLabel = running ? 'auth.button.waiting' : readiness.status === 'checking' ? 'auth.button.checking' : 'auth.button.continue';

  return (
    <div className="kiv-signin-backdrop" onMouseDown={dragOnPress}>
      <div className="kiv-signin-dialog" role="dialog" aria-modal="true" aria-labelledby="kiv-signin-title">
        <button type="button" className="kiv-signin-close" aria-label={t('auth.closeKiv')} title={t('auth.closeKiv')}
          onClick={() => {
            cancel();
            closeWindow();
          }}>
          <MaterialIcon name="close" />
        </button>
        <h1 id="kiv-signin-title" className="kiv-signin-title">{t('auth.title')}</h1>
        <p className="kiv-signin-subtitle">{t('auth.subtitle')}</p>
        {readiness.status === 'error' && (
          <div className="kiv-signin-warning" role="status" data-kiv-signin="readiness">
            <p>{t(readiness.key)}</p>
            {readiness.detail && <code className="kiv-signin-detail" title={readiness.detail}>{readiness.detail}</code>}
          </div>
        )}
        {notice && <div className="kiv-signin-notice" role="status" data-kiv-signin="notice">{show(notice)}</div>}
        {error && <div className="kiv-signin-error" role="alert" data-kiv-signin="error">{show(error)}</div>}
        <button type="button" className="kiv-signin-primary" data-kiv-signin="continue"
          disabled={!offered || running || emailRunning} onClick={() => void startAttempt('login')}>
          <MaterialIcon name="language" />
          {t(mainLabel)}
        </button>
        {running ? (
          <button type="button" className="kiv-signin-secondary" data-kiv-signin="cancel" onClick={cancel}>
            <MaterialIcon name="close" />
            {t('auth.cancelBrelo')}
          </button>
        ) : (
          offered && (
            <div className="kiv-signin-links">
              {readiness.status === 'ok' && readiness.config.registrationAvailable && (
                <button type="button" className="kiv-signin-link" data-kiv-signin="register" onClick={() => void startAttempt('register')}>
                  {t('auth.createAccount')}
                </button>
              )}
              <button type="button" className="kiv-signin-link" data-kiv-signin="recovery" onClick={() => void startAttempt('recovery')}>
                {t('auth.forgotPassword')}
              </button>
            </div>
          )
        )}
        <details className="kiv-signin-password" data-kiv-no-drag="">
          <summary>{t('auth.passwordSignIn')}</summary>
          <form onSubmit={(event) => void submitEmail(event)}>
            <label>
              <span>{t('auth.email')}</span>
              <input type="email" name="email" autoComplete="username" required value={email}
                onChange={(event) => setEmail(event.target.value)} />
            </label>
            <label>
              <span>{t('auth.password')}</span>
              <input type="password" name="password" autoComplete="current-password" required value={password}
                onChange={(event) => setPassword(event.target.value)} />
            </label>
            <button type="submit" className="kiv-signin-submit" disabled={emailRunning || running}>
              {t(emailRunning ? 'auth.passwordSigningIn' : 'auth.passwordSignIn')}
            </button>
          </form>
        </details>
      </div>
    </div>
  );
}
