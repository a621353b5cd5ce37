// The top bar's tray of background collaborators: the running ones and those whose result
// was not seen yet, with a jump to each one's place in the thread and, after a cancelled
// reply, a button that stops them all.
import { useEffect, useRef, useState } from 'react';
import type { Collaborator } from '../engine/conversationEvents';
import { useWorkspace } from '../contracts/workspaceStore';
import { useT } from '../texts/t';
import { Avatar } from './Avatar';
import { workspaceHooks } from '../contracts/workspaceHooks';
import { collaboratorName, collaboratorRole, displaySafeText, elapsedMs, endReason } from './collaboratorRules';
import { formatClockDuration } from './formatting';
import { revealSubagent } from './revealSubagent';
import { useThreadHandlers } from './threadHandlers';
import { useThreadClock } from './useThreadClock';

const TRAY_MODELS: Record<string, string> = { 'kiv-pro': 'Pro', 'kiv-lite': 'Lite' };

// The listed collaborators: background ones still running or not seen yet.
export function trayAgents(agents: readonly Collaborator[]): Collaborator[] {
  return agents.filter((agent) => agent.status === 'running' || !agent.seen);
}

function TrayRow({ agent, now, onChoose }: { agent: Collaborator; now: number; onChoose: (agent: Collaborator) => void }) {
  const t = useT();
  const running = agent.status === 'running';
  const ended = agent.status === 'failed' || agent.status === 'stopped';
  const reason = endReason(agent);
  return (
    <a
      role="link"
      tabIndex={0}
      className="kiv-tray-row"
      title={t('thread.background.jump')}
      data-kiv-agent={agent.id}
      data-kiv-status={agent.status}
      onClick={() => onChoose(agent)}
      onKeyDown={(event) => {
        if (event.key === 'Enter' || event.key === ' ') {
          event.preventDefault();
          onChoose(agent);
        }
      }}
    >
      <Avatar role={collaboratorRole(agent.agentType)} size={28} state={running ? 'running' : 'idle'} />
      <span className="kiv-tray-row-main">
        <span>
          {collaboratorName(agent)} <span className="kiv-muted">{TRAY_MODELS[agent.model ?? ''] ?? ''}</span>
        </span>
        <span className="kiv-muted">
          {agent.resumed ? `${t('thread.subagent.resumed')} · ` : ''}
          {displaySafeText(agent.task)}
        </span>
        {running ? <span className="kiv-tray-progress" /> : null}
        {ended ? <span className="kiv-tray-reason">{'key' in reason ? t(reason.key) : reason.text}</span> : null}
      </span>
      <span className="kiv-muted">
        {running ? formatClockDuration(elapsedMs(agent, now)) : t(agent.status === 'completed' ? 'thread.subagent.completed' : 'thread.background.failed')}
      </span>
    </a>
  );
}

export function BackgroundTray() {
  const t = useT();
  const conversation = useWorkspace((state) => state.sessions.find((item) => item.id === state.activeSessionId));
  const { onStopAllBackground, onMarkSeen } = useThreadHandlers();
  const [open, setOpen] = useState(false);
  const [stopping, setStopping] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const agents = trayAgents(conversation?.backgroundAgents ?? []);
  const running = agents.filter((agent) => agent.status === 'running').length;
  const finished = agents.length - running;
  const unfinished = agents.some((agent) => agent.status !== 'running' && agent.status !== 'completed');
  const cancelled = conversation?.responseStatus === 'cancelled' && running > 0;
  const now = useThreadClock(open && running > 0);

  useEffect(() => {
    if (!agents.length) setOpen(false);
  }, [agents.length]);
  useEffect(() => {
    if (!open) return undefined;
    const onPress = (event: PointerEvent) => {
      if (!root.current?.contains(event.target as Node)) setOpen(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      setOpen(false);
      button.current?.focus();
    };
    document.addEventListener('pointerdown', onPress);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('pointerdown', onPress);
      document.removeEventListener('keydown', onKey);
    };
  }, [open]);

  if (!agents.length || !conversation) return null;
  const choose = (agent: Collaborator) => {
    setOpen(false);
    workspaceHooks().stopFollowingNewest();
    if (revealSubagent(agent) && agent.status !== 'running') onMarkSeen?.(conversation.id, agent.id);
  };
  const stopAll = async () => {
    setStopping(true);
    try {
      await onStopAllBackground?.();
    } catch {
      // A failed stop leaves the tray as it was.
    } finally {
      setStopping(false);
    }
  };
  return (
    <div ref={root} className="kiv-tray">
      <button ref={button} type="button" className="kiv-tray-button" aria-expanded={open} onClick={() => setOpen(!open)}>
        {running ? <span className="kiv-ring" /> : null}
        <span>{cancelled ? t('thread.background.replyStopped', { count: running }) : t('thread.background.title')}</span>
        {running ? <span aria-label={t('thread.background.running', { count: running })}>{running}</span> : null}
        {finished ? (
          <span
            className={`kiv-dot ${unfinished ? 'kiv-dot-failed' : 'kiv-dot-ok'}`}
            title={t(unfinished ? 'thread.background.unreadFailed' : 'thread.background.unreadCompleted')}
          />
        ) : null}
      </button>
      {open ? (
        <div className="kiv-tray-panel" role="region" aria-label={t('thread.background.title')}>
          <div className="kiv-tray-header">
            {t('thread.background.title')}{' '}
            <span className="kiv-muted">
              {t('thread.background.running', { count: running })}
              {finished ? ` · ${t('thread.background.unread', { count: finished })}` : ''}
            </span>
          </div>
          {agents.map((agent) => (
            <TrayRow key={agent.id} agent={agent} now={now} onChoose={choose} />
          ))}
          <div className="kiv-tray-footer">
            <span className="kiv-muted">{t('thread.background.hint')}</span>
            {cancelled ? (
              <button type="button" className="kiv-button" disabled={stopping || !onStopAllBackground} onClick={() => void stopAll()}>
                {t('thread.background.stopAll')}
              </button>
            ) : null}
          </div>
        </div>
      ) : null}
    </div>
  );
}
