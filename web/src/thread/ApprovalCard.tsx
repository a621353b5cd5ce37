// A proposed plan waiting for the user's approval, with an optional countdown to automatic
// approval that any keyboard or pointer activity pauses for good.
import { useCallback, useEffect, useRef, useState } from 'react';
import { saveApprovalPresentation } from '../engine/harnessSessions';
import { turnServices } from '../engine/turnPipeline';
import { workspaceStore, useWorkspace } from '../contracts/workspaceStore';
import { useT } from '../texts/t';
import { commandKeyCap } from '../ui/KeyCaps';
import { MaterialIcon } from '../ui/MaterialIcon';
import { useMacKeys } from './macKeys';
import { APPROVE_ANSWER } from './questionRules';

export interface ProposedPlan {
  title?: string;
  explanation?: string;
  steps?: { id?: string; step?: string; title?: string }[];
  approvalUi?: { remaining?: number; paused?: boolean };
}

export interface ApprovalCardProps {
  plan: ProposedPlan;
  requestId: string;
  onAnswer?: (requestId: string, answer: string) => Promise<void> | void;
  onAnswered?: (answer: string) => void;
}

const PAUSING_EVENTS = ['keydown', 'pointerdown', 'pointermove', 'wheel'] as const;

// A key typed in the composer dock over a draft belongs to the draft, not to the plan.
function typedIntoDraft(target: EventTarget | null): boolean {
  if (!(target instanceof Element) || !target.closest('.kiv-composer-area')) return false;
  const field = target as HTMLElement & { value?: string };
  const text = typeof field.value === 'string' ? field.value : field.isContentEditable ? field.textContent ?? '' : '';
  return text.trim() !== '' || workspaceStore().getState().draft.trim() !== '';
}

export function ApprovalCard({ plan, requestId, onAnswer, onAnswered }: ApprovalCardProps) {
  const t = useT();
  const mac = useMacKeys();
  const setting = useWorkspace((state) => state.settings.planAutoApproveSeconds);
  const [remaining, setRemaining] = useState(plan.approvalUi?.remaining ?? setting);
  const [paused, setPaused] = useState(!!plan.approvalUi?.paused);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState(false);
  const [approved, setApproved] = useState(false);
  const answerable = !!onAnswer && !approved;

  // The countdown starts again when the setting or the request changes.
  const first = useRef(true);
  useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    setRemaining(setting);
    setPaused(false);
  }, [setting, requestId]);

  const approve = useCallback(async () => {
    if (busy || !onAnswer || approved) return;
    setBusy(true);
    setError(false);
    try {
      await onAnswer(requestId, APPROVE_ANSWER);
      setApproved(true);
      onAnswered?.(APPROVE_ANSWER);
    } catch {
      setError(true);
    } finally {
      setBusy(false);
    }
  }, [approved, busy, onAnswer, onAnswered, requestId]);

  const counting = setting > 0 && !paused && !busy && answerable;
  useEffect(() => {
    if (!counting) return undefined;
    if (remaining <= 0) {
      void approve();
      return undefined;
    }
    const timer = setTimeout(() => setRemaining((seconds) => seconds - 1), 1000);
    return () => clearTimeout(timer);
  }, [counting, remaining, approve]);

  // Saved for approvals the host restored, so a reload shows the same countdown.
  useEffect(() => {
    if (setting > 0) void saveApprovalPresentation(turnServices(), requestId, { remaining, paused, updatedAt: new Date().toISOString() }).catch(() => undefined);
  }, [requestId, remaining, paused, setting]);

  useEffect(() => {
    if (setting <= 0 || paused) return undefined;
    const pause = () => setPaused(true);
    for (const type of PAUSING_EVENTS) document.addEventListener(type, pause, true);
    return () => {
      for (const type of PAUSING_EVENTS) document.removeEventListener(type, pause, true);
    };
  }, [setting, paused]);

  useEffect(() => {
    if (!answerable || busy) return undefined;
    const onKey = (event: KeyboardEvent) => {
      if (!(event.metaKey || event.ctrlKey) || event.key !== 'Enter' || typedIntoDraft(event.target)) return;
      event.preventDefault();
      void approve();
    };
    document.addEventListener('keydown', onKey, true);
    return () => document.removeEventListener('keydown', onKey, true);
  }, [answerable, busy, approve]);

  const steps = plan.steps ?? [];
  return (
    <div className="kiv-approval-card" data-kiv-block="plan_approval" data-kiv-pending={answerable ? 'true' : 'false'} aria-busy={busy}>
      <div className="kiv-question-head">
        <MaterialIcon name="checklist" />
        <span className="kiv-question-title">{plan.title}</span>
      </div>
      {plan.explanation ? <p className="kiv-muted">{plan.explanation}</p> : null}
      <div className="kiv-approval-steps">
        <div className="kiv-muted">
          {t('plan.steps')} <span>{steps.length}</span>
        </div>
        <ol>
          {steps.map((step, index) => (
            <li key={step.id ?? index}>
              <div>{step.title || step.step}</div>
              {step.title && step.step && step.step !== step.title ? <div className="kiv-muted">{step.step}</div> : null}
            </li>
          ))}
        </ol>
      </div>
      {error ? <div className="kiv-error-text" role="alert">{t('thread.storyboard.answerError')}</div> : null}
      <div className="kiv-question-actions">
        {setting > 0 ? (
          <span className="kiv-approval-countdown kiv-muted" aria-live="polite">
            {paused ? t('plan.paused') : t('plan.countdown', { seconds: remaining })}
          </span>
        ) : null}
        <button
          type="button"
          className="kiv-button"
          disabled={busy || !answerable}
          onClick={() => window.dispatchEvent(new CustomEvent('kiv-composer-revise', { detail: requestId }))}
        >
          {t('thread.storyboard.revise')}
        </button>
        <button type="button" className="kiv-button kiv-button-primary" disabled={busy || !answerable} onClick={() => void approve()}>
          {t('plan.approve')} <span className="kiv-keycap">{commandKeyCap(mac)}</span>
          <span className="kiv-keycap">↵</span>
        </button>
      </div>
    </div>
  );
}
