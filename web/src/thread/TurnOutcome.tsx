// What a turn shows after its blocks: the status line while it runs, the failure card, the
// result line, the delivery sheet and the follow-up suggestions.
import type { TaskFailure, TaskResult, ToolCallRecord, TurnState } from '../engine/conversationEvents';
import { overlayStore } from '../stores/overlayStore';
import { useWorkspace } from '../contracts/workspaceStore';
import type { Locale } from '../texts/tables';
import { useT } from '../texts/t';
import { useLanguage } from '../texts/languageStore';
import { MaterialIcon } from '../ui/MaterialIcon';
import { CopyButton } from './CopyButton';
import { formatDuration } from './formatting';
import { StatusMatrix } from './StatusMatrix';
import { isTurnComplete } from './threadTurns';
import { bareToolName } from './toolNames';
import { ACTION_LABELS, classifyTurnFailure, creditFacts, failureActions, failureCause, failureCopyText, failureSentence, type FailureCategory } from './turnFailure';
import type { TurnUsageSummary } from './usageSummary';

const STATUS_IGNORED_TOOLS = new Set(['request_user_input', 'kiv_get_runtime_context', 'remember']);
const PHASE_EVENTS = new Set([
  'agent.thinking', 'tool.completed', 'tool.failed', 'conversation.message', 'agent.reasoning.delta', 'agent.reasoning.completed', 'user_input.resolved',
]);
const COMPACTED_LABEL = '整理了前面的对话';

export const groupNumber = (locale: Locale, value: number) => value.toLocaleString(locale);

export function statusPhase(state: TurnState): string | undefined {
  if (state.tools.some((record) => record.status === 'running' && !STATUS_IGNORED_TOOLS.has(bareToolName(record.call.name)))) return 'executing';
  if (state.streamingAssistantMessage) return 'generating';
  const last = [...state.events].reverse().find((event) => PHASE_EVENTS.has(event.type));
  return last?.type === 'agent.thinking' ? last.phase : undefined;
}

export function StatusLine({ state, startedAt, now, stoppedBackground }: { state: TurnState; startedAt?: string; now: number; stoppedBackground: number }) {
  const t = useT();
  const phase = statusPhase(state);
  const label =
    stoppedBackground > 0
      ? t('thread.background.replyStopped', { count: stoppedBackground })
      : phase === 'compacted'
        ? COMPACTED_LABEL
        : phase === 'generating' || phase === 'executing'
          ? t(`thread.status.${phase}`)
          : t('thread.status.thinking');
  const elapsed = startedAt ? formatDuration(now - Date.parse(startedAt)) : undefined;
  const busy = state.tools.some((record) => record.status === 'running') || state.subagents.some((agent) => agent.status === 'running');
  return (
    <div className="kiv-status-line" role="status" aria-live="polite">
      {busy && stoppedBackground === 0 ? null : (
        <>
          <StatusMatrix state={stoppedBackground > 0 ? 'stopped' : 'running'} />
          <span>{label}</span>
        </>
      )}
      {elapsed ? <span className="kiv-muted">{elapsed}</span> : null}
    </div>
  );
}

export function creditsLabel(locale: Locale, usage: TurnUsageSummary | undefined, t: (key: string, params?: Record<string, unknown>) => string): string | undefined {
  if (!usage) return undefined;
  if (usage.billingMode === 'shadow') return t('thread.usage.shadow', { credits: groupNumber(locale, usage.credits) });
  if (usage.billingTurnId) return usage.chargedCredits > 0 ? `-${groupNumber(locale, usage.chargedCredits)}` : undefined;
  if (usage.chargedCredits > 0 || usage.credits > 0) {
    return t('thread.usage.charged', { credits: groupNumber(locale, usage.chargedCredits || usage.credits) });
  }
  return undefined;
}

const modelName = (id: string) => id.split(/[-_]/).map((part) => part.charAt(0).toUpperCase() + part.slice(1)).join('-');

export function tokensTooltip(usage: TurnUsageSummary | undefined, t: (key: string, params?: Record<string, unknown>) => string): string | undefined {
  if (!usage) return undefined;
  const tokens = t('thread.usage.tokens', {
    input: usage.inputTokens, cached: usage.cachedInputTokens, cacheCreation: usage.cacheCreationInputTokens,
    output: usage.outputTokens, reasoning: usage.reasoningTokens,
  });
  return usage.models.length ? `${tokens} · ${usage.models.map(modelName).join(', ')}` : tokens;
}

export interface FailureCardProps {
  failure: TaskFailure;
  tools: readonly ToolCallRecord[];
  prompt: string;
  hadWork: boolean;
  onRecovery?: (label: string, prompt: string) => void;
}

const CARD_TONE: Readonly<Record<FailureCategory, string>> = {
  credits: 'warning', provider_capacity: 'warning', unknown_outcome: 'warning', needs_user: 'tertiary', retryable: 'error', fatal: 'error', cancelled: 'plain',
};

export function FailureCard({ failure, tools, prompt, hadWork, onRecovery }: FailureCardProps) {
  const t = useT();
  const locale = useLanguage((state) => state.locale);
  const developerMode = useWorkspace((state) => state.settings.developerMode);
  const category = classifyTurnFailure(failure, tools);
  const cause = failureCause(failure, tools);
  const sentence = failureSentence(category, cause, locale);
  const facts = category === 'credits' ? creditFacts(failure) : {};
  const actions = failureActions(category, tools, hadWork, cause);
  const primaryFirst = category !== 'credits' && category !== 'cancelled';
  return (
    <div className={`kiv-failure-card kiv-failure-${CARD_TONE[category]}`} data-kiv-failure={category} data-kiv-cause={cause}>
      {category === 'cancelled' ? <MaterialIcon name="stop_circle" /> : null}
      <span className="kiv-failure-sentence">{sentence}</span>
      {facts.balance !== undefined ? (
        <span className="kiv-failure-fact" data-kiv-fact="balance">
          {t('thread.failure.credits.balance')} {groupNumber(locale, facts.balance)}
        </span>
      ) : null}
      {facts.minimumRequired !== undefined ? (
        <span className="kiv-failure-fact" data-kiv-fact="minimum">
          {t('thread.failure.credits.minimum')} {groupNumber(locale, facts.minimumRequired)}
        </span>
      ) : null}
      <div className="kiv-failure-actions">
        {category === 'credits' ? (
          <button type="button" className="kiv-button kiv-button-primary" onClick={() => overlayStore.getState().openBilling('insufficient_credits')}>
            {t('thread.failure.credits.topUp')}
          </button>
        ) : null}
        {actions.map((action, index) => {
          const needsPrompt = action === 'retry' || action === 'edit' || action === 'continue';
          const disabled = !onRecovery || (needsPrompt && !prompt);
          return (
            <button
              key={action}
              type="button"
              data-kiv-action={action}
              className={index === 0 && primaryFirst ? 'kiv-button kiv-button-primary' : 'kiv-button'}
              disabled={disabled}
              title={needsPrompt && !prompt ? t('thread.failure.noPrompt') : undefined}
              onClick={() => onRecovery?.(ACTION_LABELS[action], prompt)}
            >
              {t(`thread.action.${action}`)}
            </button>
          );
        })}
        {category !== 'cancelled' || developerMode ? (
          <CopyButton
            text={() => failureCopyText(failure, category, prompt, sentence, t('errors.provider.capacity.title'))}
            label={t('thread.failure.copyDetails')}
            compact
          />
        ) : null}
      </div>
    </div>
  );
}

export function ResultLine({ result, kind }: { result: TaskResult; kind: 'turn' | 'summary' }) {
  const t = useT();
  const stats = (result.stats ?? []) as { label?: string; value?: unknown }[];
  const affected = (result.affectedItems ?? []).map(String);
  return (
    <>
      {kind === 'summary' ? (
        <div className="kiv-event-card kiv-result-card">
          <div className="kiv-event-card-title">{result.title}</div>
          {result.summary ? <div>{result.summary}</div> : null}
          {stats.length ? (
            <dl>
              {stats.map((stat, index) => (
                <div key={index}>
                  <dt>{stat.label}</dt>
                  <dd>{String(stat.value ?? '')}</dd>
                </div>
              ))}
            </dl>
          ) : null}
          {affected.length ? (
            <div>
              {t('thread.result.affected')}: {affected.join(', ')}
            </div>
          ) : null}
        </div>
      ) : null}
      {result.taskStatus || result.check ? (
        <div className={result.taskStatus === 'needs_check' ? 'kiv-result-line kiv-warning' : 'kiv-result-line'}>
          {[result.taskStatus ? t(`thread.taskStatus.${result.taskStatus}`) : '', result.check ?? ''].filter(Boolean).join(' · ')}
        </div>
      ) : null}
    </>
  );
}

const REMAINING_STATES = new Set(['paused', 'in_progress', 'pending']);
const REMAINING_STATUSES = new Set(['running', 'todo']);

export function DeliverySheet({ result, state, onFollowUp }: { result: TaskResult; state: TurnState; onFollowUp?: (label: string) => void }) {
  const t = useT();
  const plan = state.plan;
  let remaining = isTurnComplete(result) || !plan ? [] : plan.steps.filter((step) => REMAINING_STATES.has(step.state) || REMAINING_STATUSES.has(step.status));
  if (result.remainingPlanSteps?.length) remaining = remaining.filter((step) => result.remainingPlanSteps?.includes(step.id) || result.remainingPlanSteps?.includes(step.label));
  const partial = result.terminalStatus === 'partial';
  const canContinue = result.canContinue && !!onFollowUp;
  if (!partial && !remaining.length && !canContinue) return null;
  const reason = (state: string) => t(`thread.delivery.reason.${state === 'paused' ? 'paused' : state === 'in_progress' ? 'in_progress' : 'pending'}`);
  return (
    <div className={partial ? 'kiv-delivery-sheet kiv-warning' : 'kiv-delivery-sheet'}>
      {partial ? (
        <div className="kiv-event-card-title">
          {t('thread.delivery.partial')} <span className="kiv-muted">{t('thread.delivery.partialHint')}</span>
        </div>
      ) : null}
      {remaining.map((step) => (
        <div key={step.id}>
          {step.label} · {step.note || reason(step.state)}
        </div>
      ))}
      {result.canContinue && onFollowUp ? (
        <button type="button" className="kiv-button" onClick={() => onFollowUp(t('thread.delivery.continue'))}>
          {t('thread.delivery.continue')}
        </button>
      ) : null}
    </div>
  );
}

export function FollowUps({ followUps, onFollowUp }: { followUps: readonly string[]; onFollowUp?: (label: string) => void }) {
  const t = useT();
  if (!followUps.length) return null;
  return (
    <div className="kiv-follow-ups" role="group" aria-label={t('thread.suggestions.label')}>
      {followUps.map((label) => (
        <button key={label} type="button" className="kiv-chip" disabled={!onFollowUp} onClick={() => onFollowUp?.(label)}>
          {label}
        </button>
      ))}
    </div>
  );
}
