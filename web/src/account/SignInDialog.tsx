// The full-window sign-in dialog: the hand-off to the sign-in service in the system
// browser (sign in, create an account, recover a password) and, folded away, the email
// and password form. One hand-off attempt is current at a time; a newer attempt, the
// cancel button or Escape retires the running one and its late results are dropped.
import { useEffect, useState, type FormEvent, type MouseEvent } from 'react';
import { hasDesktopHost } from '../bridge/bridge';
import { windowControls } from '../bridge/shellServices';
import { trackPending } from '../bridge/settled';
import { startsWindowDrag } from '../bridge/windowDrag';
import { authStore, signInConfig } from '../stores/auth';
import { useT } from '../texts/t';
import { MaterialIcon } from '../ui/MaterialIcon';
import { isHandoffOffered } from './breloIdentity';
import { checkReadiness, type Readiness } from './readiness';
import { useHandoffAttempt, type Shown } from './useHandoffAttempt';

// The readiness check runs once while the page lives.
let readinessCheck: Promise<Readiness> | undefined;

function readinessOnce(): Promise<Readiness> {
  readinessCheck ??= checkReadiness(signInConfig());
  return readinessCheck;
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
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [emailRunning, setEmailRunning] = useState(false);

  useEffect(() => {
    let mounted = true;
    trackPending(readinessOnce()).then((result) => mounted && setReadiness(result));
    return () => {
      mounted = false;
    };
  }, []);

  const { running, notice, error, setError, cancel, startAttempt } = useHandoffAttempt();
  const offered = readiness.status === 'ok' && isHandoffOffered(readiness.config);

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
