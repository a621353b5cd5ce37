// One turn of the thread, in its fixed order: background notices, the user's message, the
// blocks, the status line, and the outcome once the turn has ended.
import { memo } from 'react';
import type { Collaborator, ContextEvent, MessageEvent } from '../engine/conversationEvents';
import { useLanguage } from '../texts/languageStore';
import { useT } from '../texts/t';
import { AssistantAnswer } from './AssistantMessage';
import { deliveredFiles } from './deliveredFiles';
import { ContextCard, MemoryLine, SkillLine, UnderstandingCard } from './EventLines';
import { formatClockDuration, formatDuration } from './formatting';
import { FrameStrip } from './FrameStrip';
import { PlanCard } from './PlanCard';
import { ReasoningTrace } from './ReasoningTrace';
import { CollaboratorRow } from './CollaboratorPills';
import { collaboratorName, displaySafeText, endReason } from './collaboratorRules';
import { DeliveredFilesCard } from './DeliveredFilesCard';
import { StoryboardCard } from './StoryboardCard';
import { UserInputBlock } from './UserInputBlock';
import { resultKind, type ThreadBlock, type ThreadTurn } from './threadTurns';
import { ToolCallGroup } from './ToolCallGroup';
import { creditsLabel, DeliverySheet, FailureCard, FollowUps, ResultLine, StatusLine, tokensTooltip } from './TurnOutcome';
import { UserMessage, type UserMessageEvent } from './UserMessage';
import type { ThreadHandlers } from './threadHandlers';

const two = (value: number) => String(value).padStart(2, '0');
const clockTime = (iso: string | undefined) => {
  const at = iso ? new Date(iso) : null;
  return at && !Number.isNaN(at.getTime()) ? `${two(at.getHours())}:${two(at.getMinutes())}` : undefined;
};

function BackgroundNotice({ agent }: { agent: Collaborator }) {
  const t = useT();
  const completed = agent.status === 'completed';
  const reason = endReason(agent);
  const elapsed = agent.durationMs ?? (agent.completedAt ? Date.parse(agent.completedAt) - Date.parse(agent.startedAt) : 0);
  return (
    <div className="kiv-event-line kiv-background-notice" data-kiv-status={agent.status} data-kiv-notice={agent.id} tabIndex={-1}>
      <span className={completed ? 'kiv-dot kiv-dot-ok' : 'kiv-dot kiv-dot-failed'} />
      <span>
        {collaboratorName(agent)} {t(completed ? 'thread.background.completed' : 'thread.background.failed')} ·{' '}
        {completed ? displaySafeText(agent.task) : 'key' in reason ? t(reason.key) : reason.text}
      </span>
      <span className="kiv-muted">{formatClockDuration(elapsed)}</span>
    </div>
  );
}

function contextFacts(event: ContextEvent) {
  const text = (value: unknown) => (typeof value === 'string' ? value : undefined);
  return { projectName: text(event.projectName), compName: text(event.compName), selection: text(event.selection) };
}

function understandingItems(event: ContextEvent) {
  const items = Array.isArray(event.items) ? event.items : [];
  return items.map((item) => {
    const entry = (item ?? {}) as { label?: unknown; value?: unknown };
    return { label: String(entry.label ?? ''), value: String(entry.value ?? '') };
  });
}

export interface TurnViewProps extends ThreadHandlers {
  turn: ThreadTurn;
  sessionId: string;
  now: number;
  stoppedBackground: number;
}

function Block({ block, turn, sessionId, now, handlers, isLast }: { block: ThreadBlock; turn: ThreadTurn; sessionId: string; now: number; handlers: ThreadHandlers; isLast: boolean }) {
  const t = useT();
  const locale = useLanguage((state) => state.locale);
  switch (block.kind) {
    case 'reasoning':
      return <ReasoningTrace trace={block.trace} now={now} />;
    case 'tools':
      return <ToolCallGroup calls={block.tools} now={now} turnRunning={!turn.state.runTerminal} />;
    case 'memory':
      return <MemoryLine action={block.action} scope={block.scope} text={block.text} />;
    case 'plan':
      return <PlanCard plan={block.plan} tools={block.tools} variant="thread" now={now} />;
    case 'user_input': {
      const { key: _key, kind: _kind, storyboardVersion, storyboardStatus, ...input } = block;
      if (block.request.storyboard) {
        return <StoryboardCard storyboard={block.request.storyboard} version={storyboardVersion} status={storyboardStatus} answer={block.answer} />;
      }
      return <UserInputBlock {...input} sessionId={sessionId} onAnswer={handlers.onAnswer} onSuggestion={handlers.onSuggestion} />;
    }
    case 'context':
      return <ContextCard {...contextFacts(block.event as ContextEvent)} />;
    case 'understanding': {
      const event = block.event as ContextEvent;
      return <UnderstandingCard title={String(event.title ?? '')} status={String(event.status ?? '')} items={understandingItems(event)} />;
    }
    case 'skill':
      return <SkillLine event={block.event} />;
    case 'subagent':
      return turn.blocks.find((item) => item.kind === 'subagent') === block ? <CollaboratorRow agents={turn.state.subagents} questionPending={!!turn.state.pendingUserInput} now={now} /> : null;
    case 'streaming':
      return <AssistantAnswer text={block.message.text} streaming />;
    case 'message': {
      const event = block.event as MessageEvent;
      if (event.role === 'user') return <UserMessage message={event as UserMessageEvent} sessionId={sessionId} />;
      const final = block.final && (!!turn.result || !!turn.failure || isLast);
      if (!final) return <AssistantAnswer text={event.text} streaming={false} intermediate />;
      const ended = !!turn.result || !!turn.failure;
      const files = ended ? deliveredFiles(turn.state.tools) : [];
      const copyText = turn.blocks
        .filter((item): item is Extract<ThreadBlock, { kind: 'message' }> => item.kind === 'message' && item.event.role === 'assistant')
        .map((item) => item.event.text)
        .join('\n\n');
      const duration = turn.startedAt && turn.result ? formatDuration(Date.parse(turn.result.completedAt) - Date.parse(turn.startedAt)) : undefined;
      return (
        <AssistantAnswer
          text={event.text}
          streaming={false}
          deliveredFiles={files.length ? <DeliveredFilesCard files={files} sessionId={sessionId} /> : undefined}
          footer={{
            copyText,
            completed: !!turn.result && resultKind(turn.result) !== 'summary',
            duration,
            creditsLabel: creditsLabel(locale, turn.usage, t),
            tokensTooltip: tokensTooltip(turn.usage, t),
            finishTime: clockTime(turn.result?.completedAt ?? event.createdAt),
          }}
        />
      );
    }
  }
}

function TurnViewBody({ turn, sessionId, now, stoppedBackground, ...handlers }: TurnViewProps) {
  const { state, result, failure } = turn;
  const showStatus = (turn.isLatest && !state.runTerminal && !state.pendingUserInput) || stoppedBackground > 0;
  const hadWork = !!state.plan || state.tools.length > 0 || state.subagents.length > 0;
  return (
    <section className="kiv-turn" data-kiv-turn={turn.key}>
      {turn.notificationAgents.map((agent) => (
        <BackgroundNotice key={`${agent.id}-${agent.completedAt ?? ''}`} agent={agent} />
      ))}
      {turn.user ? <UserMessage message={turn.user as UserMessageEvent} sessionId={sessionId} /> : null}
      {turn.blocks.map((block, index) => (
        <Block key={block.key} block={block} turn={turn} sessionId={sessionId} now={now} handlers={handlers} isLast={index === turn.blocks.length - 1} />
      ))}
      {showStatus ? <StatusLine state={state} startedAt={turn.startedAt} now={now} stoppedBackground={stoppedBackground} /> : null}
      {failure ? <FailureCard failure={failure} tools={state.tools} prompt={turn.prompt} hadWork={hadWork} onRecovery={handlers.onRecovery} /> : null}
      {result ? (
        <>
          <ResultLine result={result} kind={resultKind(result)} />
          <DeliverySheet result={result} state={state} onFollowUp={handlers.onFollowUp} />
          <FollowUps followUps={result.followUps ?? []} onFollowUp={handlers.onFollowUp} />
        </>
      ) : null}
      {result || failure ? <FrameStrip calls={state.tools} sessionId={sessionId} /> : null}
    </section>
  );
}

// A finished turn only redraws when it changes; a running one also on every clock tick.
export const sameTurnProps = (before: TurnViewProps, after: TurnViewProps) =>
  before.turn === after.turn &&
  before.sessionId === after.sessionId &&
  before.stoppedBackground === after.stoppedBackground &&
  before.onFollowUp === after.onFollowUp &&
  before.onRecovery === after.onRecovery &&
  before.onAnswer === after.onAnswer &&
  before.onSuggestion === after.onSuggestion &&
  (before.now === after.now || !!after.turn.state.runTerminal);

export const TurnView = memo(TurnViewBody, sameTurnProps);
