// The plan with the tool calls attributed to each step: in the thread, or docked above the
// composer, where a completed plan folds, fades out and reports that it has gone.
import { useEffect, useState } from 'react';
import type { PlanUpdatedEvent, ToolCallRecord } from '../engine/conversationEvents';
import { useLanguage } from '../texts/languageStore';
import { useWorkspace } from '../contracts/workspaceStore';
import { useCountT, useT } from '../texts/t';
import { MaterialIcon } from '../ui/MaterialIcon';
import { isFailureCode, planCardStatus, planProgress, stepViews, type StepView } from './planCard';
import { shortFailureText } from './toolFailure';
import { ToolRow } from './ToolRow';
import { toolKindView } from './toolKinds';
import { nameOf } from './deliveredFileRules';

export const DOCKED_FADE_MS = 4000;
export const DOCKED_GONE_MS = 4200;

export interface PlanCardProps {
  plan: PlanUpdatedEvent;
  tools: readonly ToolCallRecord[];
  variant: 'thread' | 'docked';
  now: number;
  initiallyCollapsed?: boolean;
  onFaded?: () => void;
}

const STEP_ICONS: Record<string, string> = { completed: 'check', failed: 'close', paused: 'pause', skipped: 'remove', pending: 'radio_button_unchecked' };

function StepRow({ view, now, cardOpen }: { view: StepView; now: number; cardOpen: boolean }) {
  const t = useT();
  const tc = useCountT();
  const locale = useLanguage((state) => state.locale);
  const developerMode = useWorkspace((state) => state.settings.developerMode);
  const [open, setOpen] = useState(false);
  const { step, state } = view;
  const note = step.note && !developerMode && isFailureCode(step.note) ? shortFailureText(locale, { code: step.note }) : step.note;
  const text = [step.title || step.label, state === 'paused' ? t('thread.delivery.reason.paused') : '', note ?? ''].filter(Boolean).join(' · ');
  const expandable = view.tools.length > 0 || view.frames.length > 0;
  return (
    <li className="kiv-plan-step" data-kiv-state={state}>
      <button type="button" className="kiv-plan-step-head" aria-expanded={expandable ? open : undefined} disabled={!expandable} onClick={() => setOpen(!open)}>
        {state === 'in_progress' ? <span className="kiv-ring" /> : <MaterialIcon name={STEP_ICONS[state] ?? STEP_ICONS.pending} />}
        <span className="kiv-plan-step-text">{text}</span>
        {view.tools.length ? <span className="kiv-muted">{tc('thread.todo.tools', view.tools.length)}</span> : null}
        {view.frames.length ? <span className="kiv-muted">{tc('thread.todo.frames', view.frames.length)}</span> : null}
      </button>
      {open && cardOpen ? (
        <div className="kiv-plan-step-body">
          {view.tools.length ? (
            view.tools.map((call, index) => (
              <ToolRow key={call.call.id} call={call} view={toolKindView(call)} referenceCount={0} now={now} enterDelayMs={index * 30} />
            ))
          ) : (
            <div className="kiv-muted">{t('thread.todo.noTools')}</div>
          )}
          {view.frames.map((path) => (
            <span key={path} className="kiv-chip kiv-plan-frame" title={path}>
              {nameOf(path)}
            </span>
          ))}
        </div>
      ) : null}
    </li>
  );
}

export function PlanCard({ plan, tools, variant, now, initiallyCollapsed, onFaded }: PlanCardProps) {
  const t = useT();
  const views = stepViews(plan.steps, tools);
  const progress = planProgress(views);
  const status = planCardStatus(views);
  const [open, setOpen] = useState(() => !(initiallyCollapsed ?? (variant === 'docked' || !progress.incomplete)));
  const [fading, setFading] = useState(false);

  // A docked plan that completed folds, fades out and reports that it has gone.
  useEffect(() => {
    if (variant !== 'docked' || status !== 'completed') return undefined;
    setOpen(false);
    const fade = setTimeout(() => setFading(true), DOCKED_FADE_MS);
    const gone = setTimeout(() => onFaded?.(), DOCKED_GONE_MS);
    return () => {
      clearTimeout(fade);
      clearTimeout(gone);
    };
  }, [variant, status, plan.planId, plan.steps.length]); // eslint-disable-line react-hooks/exhaustive-deps

  const icon = status === 'failed' ? 'close' : status === 'paused' ? 'pause' : 'check';
  return (
    <div className={`kiv-plan-card kiv-plan-${variant}`} data-kiv-block="plan" data-kiv-status={status} data-kiv-faded={fading ? 'true' : undefined} inert={fading} aria-hidden={fading || undefined}>
      <button type="button" className="kiv-plan-head" aria-expanded={open} onClick={() => setOpen(!open)}>
        {status === 'in_progress' ? <span className="kiv-ring" /> : <MaterialIcon name={icon} />}
        <span className="kiv-plan-title">{plan.title}</span>
        <span className="kiv-muted">{t('thread.plan.progress', { done: progress.done, total: progress.total || 1 })}</span>
        <MaterialIcon name={open ? 'expand_less' : 'expand_more'} />
      </button>
      {open ? (
        <ol className="kiv-plan-steps">
          {views.map((view) => (
            <StepRow key={view.step.id} view={view} now={now} cardOpen={open} />
          ))}
        </ol>
      ) : null}
    </div>
  );
}
