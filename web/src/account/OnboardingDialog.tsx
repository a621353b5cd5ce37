// The onboarding dialog: welcome (language and appearance), Credits, connecting After
// Effects, a first sample task and the Quick window shortcut.
import { useEffect, useRef, useState } from 'react';
import { hasDesktopHost } from '../bridge/bridge';
import { failureText } from '../bridge/backendError';
import { WINDOW_FOCUS } from '../bridge/shellServices';
import { useAuth } from '../stores/auth';
import { useLanguage } from '../texts/languageStore';
import { overlayStore } from '../stores/overlayStore';
import { isObject } from '../stores/values';
import { useWorkspace, workspaceStore } from '../contracts/workspaceStore';
import { useT } from '../texts/t';
import { MaterialIcon } from '../ui/MaterialIcon';
import { workspaceHooks } from '../contracts/workspaceHooks';
import { onboardingWorkspaceActions } from './workspaceActions';
import { useMacKeys } from '../thread/macKeys';
import { KeyCaps } from '../ui/KeyCaps';
import { Dialog } from '../thread/Dialog';
import { installPanel, readPanelStatus, type PanelExtensionStatus } from './panelStatus';
import { LanguageChoice, ThemeChoice } from '../ui/PreferenceChoices';
import { balanceValue } from './settingsTabs';
import { aeChecks, aeNextAction, type CheckState } from './aeSetupChecks';
import { billingClient } from './billingClient';
import { LITE_TURN_CREDITS } from './billingRules';
import { onCreditsChanged } from '../engine/creditsAnnouncement';
import { taskFailureTitle } from './startHubRules';
import { finishOnboardingFlow } from './onboardingState';
import { ONBOARDING_STEPS, type OnboardingStep } from '../stores/onboardingRecord';
import './onboarding.css';

export const WELCOME_GIFT_CREDITS = 500;
export const CONNECTION_READ_DELAY_MS = 150;

export function OnboardingDialog({ step, onClose }: { step?: string | null; onClose: () => void }) {
  const t = useT();
  const first = ONBOARDING_STEPS.includes(step as OnboardingStep) ? (step as OnboardingStep) : 'welcome';
  const [current, setCurrent] = useState<OnboardingStep>(first);
  useEffect(() => setCurrent(first), [first]);
  const index = ONBOARDING_STEPS.indexOf(current);
  const last = index === ONBOARDING_STEPS.length - 1;
  const finish = (status: 'completed' | 'skipped') => {
    finishOnboardingFlow(status, current);
    onClose();
  };
  return (
    <Dialog labelledBy="kiv-onboarding-title" className="kiv-onboarding-modal" onClose={() => finish('skipped')}>
      <div className="kiv-onboarding" data-step={current}>
        <aside className="kiv-onboarding-rail">
          <div className="kiv-onboarding-brand">
            <span className="kiv-settings-about-logo">K</span> Kiv
          </div>
          <ol>
            {ONBOARDING_STEPS.map((id, position) => (
              <li key={id}>
                <button type="button" aria-current={id === current ? 'step' : undefined} onClick={() => setCurrent(id)}>
                  <span className="kiv-onboarding-number">{position < index ? <MaterialIcon name="check" /> : position + 1}</span>
                  {t(`onboarding.step.${id}`)}
                </button>
              </li>
            ))}
          </ol>
          <p className="kiv-onboarding-muted">{t('onboarding.quickKiv.replay')}</p>
        </aside>
        <div className="kiv-onboarding-main">
          <header>
            <span className="kiv-onboarding-muted">{t('onboarding.stepOf', { current: index + 1, total: ONBOARDING_STEPS.length })}</span>
            <div className="kiv-onboarding-dots" aria-hidden="true">
              {ONBOARDING_STEPS.map((id) => (
                <span key={id} className={id === current ? 'kiv-dot kiv-dot-on' : 'kiv-dot'} />
              ))}
            </div>
          </header>
          <div className="kiv-onboarding-body">
            <StepBody step={current} finishFromTask={() => finish('completed')} />
          </div>
          <footer className="kiv-onboarding-footer">
            <button type="button" onClick={() => finish('skipped')}>
              {t('onboarding.skip')}
            </button>
            <span className="kiv-onboarding-spacer" />
            {index > 0 && (
              <button type="button" onClick={() => setCurrent(ONBOARDING_STEPS[index - 1])}>
                {t('onboarding.back')}
              </button>
            )}
            <button type="button" className="kiv-primary" onClick={() => (last ? finish('completed') : setCurrent(ONBOARDING_STEPS[index + 1]))}>
              {t(last ? 'onboarding.finish' : 'onboarding.next')} <MaterialIcon name={last ? 'check' : 'arrow_forward'} />
            </button>
          </footer>
        </div>
      </div>
    </Dialog>
  );
}

function StepBody({ step, finishFromTask }: { step: OnboardingStep; finishFromTask: () => void }) {
  switch (step) {
    case 'welcome':
      return <WelcomeStep />;
    case 'account':
      return <CreditsStep />;
    case 'ae':
      return <AeStep />;
    case 'firstTask':
      return <FirstTaskStep finish={finishFromTask} />;
    default:
      return <QuickStep />;
  }
}

function WelcomeStep() {
  const t = useT();
  return (
    <>
      <h2 id="kiv-onboarding-title">{t('onboarding.welcome.title')}</h2>
      <p>{t('onboarding.welcome.body')}</p>
      <ul className="kiv-onboarding-points">
        {(
          [
            ['movie_edit', 'build'],
            ['build', 'fix'],
            ['verified', 'verify'],
          ] as const
        ).map(([icon, point]) => (
          <li key={point}>
            <MaterialIcon name={icon} /> {t(`onboarding.welcome.point.${point}`)}
          </li>
        ))}
      </ul>
      <div className="kiv-onboarding-choice">
        <span>{t('onboarding.welcome.language')}</span>
        <LanguageChoice />
      </div>
      <div className="kiv-onboarding-choice">
        <span>{t('onboarding.welcome.appearance')}</span>
        <ThemeChoice />
      </div>
      <p className="kiv-onboarding-muted">{t('onboarding.welcome.languageHelp')}</p>
    </>
  );
}

function CreditsStep() {
  const t = useT();
  const locale = useLanguage((state) => state.locale);
  const user = useAuth((state) => state.user ?? state.session?.user);
  const [balance, setBalance] = useState<number>();
  useEffect(() => {
    let live = true;
    const read = () =>
      billingClient
        .getCredits({ limit: 1 })
        .then((reply) => {
          const account = isObject(reply) && isObject(reply.account) ? reply.account : {};
          const value = balanceValue(account.balance);
          if (live && value !== undefined) setBalance(value);
        })
        .catch(() => undefined);
    read();
    const stop = onCreditsChanged(read);
    return () => {
      live = false;
      stop();
    };
  }, []);
  const number = (value: number) => value.toLocaleString(locale);
  return (
    <>
      <h2 id="kiv-onboarding-title">{t('onboarding.account.title', { gift: number(WELCOME_GIFT_CREDITS) })}</h2>
      <p>{t('onboarding.account.body')}</p>
      <p>{t('onboarding.account.signedInAs', { email: user?.displayName || user?.email || '—' })}</p>
      <p data-testid="onboarding-balance">
        {t('onboarding.account.balance')}{' '}
        {balance === undefined ? t('onboarding.account.balanceUnknown') : t('onboarding.account.balanceValue', { balance: number(balance) })}
      </p>
      <h3>{t('onboarding.account.howTitle')}</h3>
      <ul className="kiv-onboarding-points">
        <li>
          <MaterialIcon name="payments" /> {t('onboarding.account.how.unit')}
        </li>
        <li>
          <MaterialIcon name="speed" /> {t('onboarding.account.how.typical', { lite: LITE_TURN_CREDITS })}
        </li>
        <li>
          <MaterialIcon name="shield" /> {t('onboarding.account.how.fair')}
        </li>
      </ul>
      <div className="kiv-onboarding-choice">
        <button type="button" className="kiv-primary" onClick={() => overlayStore.getState().openBilling('onboarding')}>
          {t('onboarding.account.topUp')}
        </button>
        <span className="kiv-onboarding-muted">{t('onboarding.account.topUpHint')}</span>
      </div>
    </>
  );
}

const CHECK_ICONS: Record<CheckState, string> = { ok: 'check_circle', missing: 'radio_button_unchecked', checking: 'progress_activity', unknown: 'help' };

function AeStep() {
  const t = useT();
  const desktop = hasDesktopHost();
  const workspaceStatus = useWorkspace((state) => state.runtimeStatus);
  const [runtime, setRuntime] = useState<Record<string, unknown>>();
  const [connectionChecking, setConnectionChecking] = useState(false);
  const [panel, setPanel] = useState<PanelExtensionStatus>();
  const [panelReading, setPanelReading] = useState(false);
  const [installing, setInstalling] = useState(false);
  const [installResult, setInstallResult] = useState<{ ok: true } | { ok: false; error: string }>();
  const installedThisVisit = useRef(false);
  const lastConnection = useRef<string | undefined>(undefined);
  const alive = useRef(true);
  const [retries, setRetries] = useState(0);

  const install = async () => {
    installedThisVisit.current = true;
    setInstalling(true);
    setInstallResult(undefined);
    try {
      const status = await installPanel();
      if (!alive.current) return;
      if (status) setPanel(status);
      setInstallResult(status?.installedHealthy === true ? { ok: true } : { ok: false, error: failureText(status ?? 'no status') });
    } catch (error) {
      if (alive.current) setInstallResult({ ok: false, error: failureText(error) });
    } finally {
      if (alive.current) setInstalling(false);
    }
  };

  useEffect(() => {
    alive.current = true;
    return () => void (alive.current = false);
  }, []);

  useEffect(() => {
    if (!desktop) return;
    setPanelReading(true);
    readPanelStatus()
      .then((status) => {
        if (!alive.current) return;
        setPanel(status);
        setPanelReading(false);
        if (status && status.installedHealthy !== true && !installedThisVisit.current) void install();
      })
      .catch(() => alive.current && setPanelReading(false));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [desktop, retries]);

  useEffect(() => {
    if (!desktop) return undefined;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const read = () => {
      if (document.visibilityState !== 'visible' || !document.hasFocus()) return;
      clearTimeout(timer);
      setConnectionChecking(true);
      timer = setTimeout(() => {
        onboardingWorkspaceActions().readRuntimeStatus()
          .then((status) => {
            if (!alive.current) return;
            if (status.aeConnection === 'connected' && lastConnection.current !== 'connected') void onboardingWorkspaceActions().refreshRuntimeStatus();
            lastConnection.current = status.aeConnection;
            setRuntime(status);
          })
          .catch(() => undefined)
          .finally(() => alive.current && setConnectionChecking(false));
      }, CONNECTION_READ_DELAY_MS);
    };
    read();
    window.addEventListener('focus', read);
    window.addEventListener(WINDOW_FOCUS, read);
    document.addEventListener('visibilitychange', read);
    return () => {
      clearTimeout(timer);
      window.removeEventListener('focus', read);
      window.removeEventListener(WINDOW_FOCUS, read);
      document.removeEventListener('visibilitychange', read);
    };
  }, [desktop, retries]);

  const checks = aeChecks({
    runtime: desktop ? runtime : workspaceStatus,
    connectionChecking: desktop && connectionChecking,
    panel: desktop ? panel : undefined,
    panelBusy: desktop && (panelReading || installing),
  });
  const action = aeNextAction(checks);
  return (
    <>
      <h2 id="kiv-onboarding-title">{t('onboarding.ae.title')}</h2>
      <p>{t('onboarding.ae.body')}</p>
      <ul className="kiv-onboarding-checks">
        {(['aeRunning', 'panelInstalled', 'panelConnected'] as const).map((check) => (
          <li key={check} data-check={check} data-state={checks[check]}>
            <span className={checks[check] === 'checking' ? 'kiv-spin' : undefined}>
              <MaterialIcon name={CHECK_ICONS[checks[check]]} />
            </span>
            <span>{t(`onboarding.ae.check.${check}`)}</span>
            <span className="kiv-onboarding-muted">{t(`onboarding.ae.state.${checks[check]}`)}</span>
            {checks[check] !== 'ok' && <span className="kiv-onboarding-muted">{t(`onboarding.ae.hint.${check}`)}</span>}
          </li>
        ))}
      </ul>
      {!desktop && <p>{t('onboarding.ae.desktopOnly')}</p>}
      {desktop && (
        <div className="kiv-onboarding-choice">
          {(checks.panelInstalled === 'missing' || installResult?.ok === false) && (
            <button type="button" disabled={installing} onClick={() => void install()}>
              <MaterialIcon name="download" /> {t(installing ? 'onboarding.ae.installing' : 'onboarding.ae.install')}
            </button>
          )}
          <button type="button" onClick={() => setRetries((n) => n + 1)}>
            {t('onboarding.ae.retry')}
          </button>
        </div>
      )}
      {installResult?.ok === true && <p role="status">{t('onboarding.ae.installed')}</p>}
      {installResult?.ok === false && (
        <p role="alert" className="kiv-settings-error-text">
          {t('onboarding.ae.installFailed', { error: installResult.error })}
        </p>
      )}
      {action === 'ready' && <div className="kiv-onboarding-success">{t('onboarding.ae.ready')}</div>}
      {action === 'open_panel' && (
        <div className="kiv-onboarding-guide">
          <strong>{t('onboarding.ae.guide.title')}</strong>
          <code>{t('onboarding.ae.guide.menu')}</code>
          <p>{t('onboarding.ae.guide.body')}</p>
        </div>
      )}
    </>
  );
}

function FirstTaskStep({ finish }: { finish: () => void }) {
  const t = useT();
  const connected = useWorkspace((state) => state.runtimeStatus.aeConnection === 'connected');
  const running = useWorkspace((state) => state.isRunning);
  const failure = useWorkspace((state) => {
    const shown = state.sessions.find((session) => session.id === state.activeSessionId);
    return shown ? taskFailureTitle(shown.events) : undefined;
  });
  const [started, setStarted] = useState(false);
  const run = async () => {
    setStarted(true);
    const state = workspaceStore().getState();
    const shown = state.sessions.find((session) => session.id === state.activeSessionId);
    if (shown && shown.events.length > 0) await onboardingWorkspaceActions().createSession();
    await workspaceHooks().runTask({ prompt: t('onboarding.firstTask.prompt') });
  };
  return (
    <>
      <h2 id="kiv-onboarding-title">{t('onboarding.firstTask.title')}</h2>
      <p>{t('onboarding.firstTask.body')}</p>
      <h3>{t('onboarding.firstTask.promptLabel')}</h3>
      <blockquote className="kiv-onboarding-prompt">{t('onboarding.firstTask.prompt')}</blockquote>
      <p className="kiv-onboarding-muted">{t('onboarding.firstTask.credits', { credits: LITE_TURN_CREDITS })}</p>
      <div className="kiv-onboarding-choice">
        <button type="button" className="kiv-primary" disabled={!connected} onClick={() => void run()}>
          <MaterialIcon name="play_arrow" /> {t('onboarding.firstTask.run')}
        </button>
        {!connected && <span className="kiv-onboarding-muted">{t('onboarding.firstTask.needsAe')}</span>}
      </div>
      {started && (
        <>
          <p role="status">
            {running ? t('onboarding.firstTask.running') : failure ? t('onboarding.firstTask.failed', { message: failure }) : t('onboarding.firstTask.done')}
          </p>
          <button type="button" onClick={finish}>
            <MaterialIcon name="forum" /> {t('onboarding.firstTask.view')}
          </button>
        </>
      )}
    </>
  );
}

function QuickStep() {
  const t = useT();
  const mac = useMacKeys();
  const shortcut = useWorkspace((state) => state.settings.quickKivShortcut);
  return (
    <>
      <h2 id="kiv-onboarding-title">{t('onboarding.quickKiv.title')}</h2>
      <p>{t('onboarding.quickKiv.body')}</p>
      <p>
        {t('onboarding.quickKiv.shortcut')} <KeyCaps accelerator={shortcut} noneText={t('onboarding.quickKiv.none')} mac={mac} />
      </p>
      <ul className="kiv-onboarding-points">
        <li>
          <MaterialIcon name="touch_app" /> {t('onboarding.quickKiv.panelButton')}
        </li>
        <li>
          <MaterialIcon name="settings" /> {t('onboarding.quickKiv.change')}
        </li>
        <li>
          <MaterialIcon name="replay" /> {t('onboarding.quickKiv.replay')}
        </li>
      </ul>
    </>
  );
}
