// Collaborators in the thread: a pill per foreground collaborator (role, facts, elapsed
// time, activity while running) and a collapsible row per background one, each opening to
// its steps and its final report. A pill's avatar asks the thread to open the record of its
// collaborator's id; the thread shows that record as it lives on.
import { createContext, useContext, useState } from 'react';
import type { Collaborator } from '../engine/conversationEvents';
import { useLanguage } from '../texts/languageStore';
import { useT } from '../texts/t';
import { Avatar } from './Avatar';
import {
  activityLine, collaboratorName, collaboratorRole, currentTool, displaySafeText, elapsedMs, endReason, modelLabel,
} from './collaboratorRules';
import { StepList } from './CollaboratorSteps';
import { formatClockDuration } from './formatting';
import { MarkdownView } from './MarkdownView';
import { StatusMatrix } from './StatusMatrix';
import { toolDisplayName } from './toolNames';

const ASKS_USER = 'request_user_input';

// Opens the record dialog of a collaborator id; the thread view provides it.
export const OpenCollaboratorRecord = createContext<(id: string) => void>(() => undefined);

// A running collaborator waits while the turn has an open question that it asked.
export function isCollaboratorWaiting(agent: Collaborator, questionPending: boolean): boolean {
  if (!questionPending || agent.status !== 'running') return false;
  if (agent.currentTool?.endsWith(ASKS_USER)) return true;
  return agent.steps.some((step) => step.status === 'running' && step.toolName.endsWith(ASKS_USER));
}

function useEndReasonText() {
  const t = useT();
  return (agent: Collaborator) => {
    const reason = endReason(agent);
    return 'key' in reason ? t(reason.key) : reason.text;
  };
}

function Report({ agent }: { agent: Collaborator }) {
  const report = displaySafeText(agent.summary);
  return agent.status !== 'running' && report ? <MarkdownView text={report} /> : null;
}

export function CollaboratorPill({ agent, now, waiting }: { agent: Collaborator; now: number; waiting: boolean }) {
  const t = useT();
  const locale = useLanguage((state) => state.locale);
  const [open, setOpen] = useState(false);
  const openRecord = useContext(OpenCollaboratorRecord);
  const role = collaboratorRole(agent.agentType);
  const name = collaboratorName(agent);
  const running = agent.status === 'running';
  const identity = t('thread.subagent.identity', { name, role: t(`thread.subagent.role.${role}`) });
  const facts = [
    modelLabel(agent.model),
    agent.resumed ? t('thread.subagent.resumed') : agent.partial ? t('thread.subagent.partial') : '',
    agent.background === undefined ? '' : t(agent.background ? 'thread.subagent.background' : 'thread.subagent.foreground'),
  ].filter(Boolean);
  const state = waiting ? t('thread.subagent.waiting') : running ? t('thread.subagent.working') : t(`thread.subagent.${agent.status}`);
  const tool = running && !waiting ? currentTool(agent) : undefined;
  const elapsed = formatClockDuration(elapsedMs(agent, now));
  // The name holds what the toggle shows (the elapsed time of a completed one too), then its state.
  const shownElapsed = agent.status === 'completed' ? elapsed : '';
  const accessibleName = [identity, ...facts, shownElapsed, state, tool ? toolDisplayName(tool, locale) : ''].filter(Boolean).join(' · ');
  return (
    <div className="kiv-subagent" data-kiv-origin={agent.id} data-kiv-status={waiting ? 'waiting' : agent.status}>
      <div className="kiv-subagent-pill">
        <button type="button" className="kiv-subagent-avatar" aria-label={t('thread.subagent.record.open', { name })} onClick={() => openRecord(agent.id)}>
          <Avatar role={role} size={20} state={running && !waiting ? 'running' : 'idle'} />
          {waiting ? <span className="kiv-dot kiv-dot-waiting" /> : agent.status === 'failed' ? <span className="kiv-dot kiv-dot-failed" /> : null}
        </button>
        <button type="button" className="kiv-subagent-toggle" aria-expanded={open} aria-label={accessibleName} onClick={() => setOpen(!open)}>
          {/* The spaces between the parts (the flex row draws none) keep the toggle's words apart
              for assistive technology, as its name has them. */}
          <span>{identity}</span>
          {facts.length ? <> <span className="kiv-muted">{facts.join(' · ')}</span></> : null}
          {shownElapsed ? <> <span className="kiv-muted">{shownElapsed}</span></> : null}
        </button>
        {running ? (
          <span className="kiv-subagent-activity kiv-muted">
            <StatusMatrix state={waiting ? 'stopped' : 'running'} />
            <ActivityText agents={[agent]} waiting={waiting} /> {elapsed}
          </span>
        ) : null}
      </div>
      {open ? <CollaboratorBody agent={agent} /> : null}
    </div>
  );
}

// What an opened pill shows: its steps and its report.
function CollaboratorBody({ agent }: { agent: Collaborator }) {
  return (
    <div className="kiv-subagent-body">
      <StepList agent={agent} />
      <Report agent={agent} />
    </div>
  );
}

export function ActivityText({ agents, waiting = false }: { agents: readonly Collaborator[]; waiting?: boolean }) {
  const t = useT();
  const locale = useLanguage((state) => state.locale);
  if (waiting) return <span>{t('thread.subagent.waiting')}</span>;
  const line = activityLine(agents);
  const roleName = (role: string) => t(`thread.subagent.role.${role}`);
  switch (line.kind) {
    case 'none':
      return null;
    case 'several':
      return <span>{t('thread.subagent.collaborators', { names: new Intl.ListFormat(locale, { type: 'conjunction' }).format(line.roles.map(roleName)) })}</span>;
    case 'background':
      return <span>{t('thread.subagent.background')}</span>;
    case 'step':
      return <span>{t('thread.subagent.step', { name: roleName(line.role), step: toolDisplayName(line.tool, locale) })}</span>;
    case 'active':
      return <span>{t(`thread.subagent.active.${line.role}`)}</span>;
  }
}

export function BackgroundPill({ agent, now }: { agent: Collaborator; now: number }) {
  const t = useT();
  const reasonText = useEndReasonText();
  const [open, setOpen] = useState(false);
  const ended = agent.status === 'failed' || agent.status === 'stopped';
  const running = agent.status === 'running';
  const name = collaboratorName(agent);
  const tail = ended ? reasonText(agent) : displaySafeText(agent.task);
  return (
    <div className="kiv-subagent kiv-subagent-background" data-kiv-origin={agent.id} data-kiv-status={agent.status}>
      <button type="button" className="kiv-subagent-toggle" aria-expanded={open} onClick={() => setOpen(!open)}>
        <span title={[name, modelLabel(agent.model)].filter(Boolean).join(' · ')}>
          <Avatar role={collaboratorRole(agent.agentType)} size={20} state={running ? 'running' : agent.status === 'completed' ? 'completed' : 'idle'} />
        </span>
        <span className={`kiv-dot ${running ? 'kiv-dot-running' : ended ? 'kiv-dot-failed' : 'kiv-dot-ok'}`} />
        <span className="kiv-subagent-line">
          {name}
          {ended ? ` ${t(agent.status === 'failed' ? 'thread.background.failed' : 'thread.background.stopped')}` : ''}
          {' · '}
          {agent.resumed ? `${t('thread.subagent.resumed')} · ` : ''}
          {tail}
        </span>
        {!ended ? (
          <span className="kiv-muted">
            {running ? `${t('thread.subagent.background')} ` : ''}
            {formatClockDuration(elapsedMs(agent, now))}
          </span>
        ) : null}
      </button>
      {open ? <CollaboratorBody agent={agent} /> : null}
    </div>
  );
}

// The collaborators of a turn, each as its kind of pill.
export function CollaboratorRow({ agents, questionPending, now }: { agents: readonly Collaborator[]; questionPending: boolean; now: number }) {
  return (
    <div className="kiv-subagents" data-kiv-block="subagent">
      {agents.map((agent) =>
        agent.background ? (
          <BackgroundPill key={agent.id} agent={agent} now={now} />
        ) : (
          <CollaboratorPill key={agent.id} agent={agent} now={now} waiting={isCollaboratorWaiting(agent, questionPending)} />
        ),
      )}
    </div>
  );
}
