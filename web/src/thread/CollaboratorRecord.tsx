// A collaborator's whole record in a dialog: who it is, its model, state and time, the task
// it was given, every step and its final report.
import { useEffect, useId, useRef } from 'react';
import type { Collaborator } from '../engine/conversationEvents';
import { useT } from '../texts/t';
import { StepList } from './CollaboratorSteps';
import { collaboratorName, collaboratorRole, displaySafeText, elapsedMs, modelLabel } from './collaboratorRules';
import { formatClockDuration } from './formatting';
import { MarkdownView } from './MarkdownView';
import { Modal } from './Modal';

export function CollaboratorRecord({ agent, now, open, onClose }: { agent: Collaborator; now: number; open: boolean; onClose: () => void }) {
  const t = useT();
  const heading = useId();
  const close = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (open) close.current?.focus();
  }, [open]);
  const name = collaboratorName(agent);
  const running = agent.status === 'running';
  const report = displaySafeText(agent.summary);
  return (
    <Modal open={open} labelledBy={heading} onClose={onClose}>
      <div className="kiv-subagent-record" data-kiv-dialog="kiv-subagent-record">
        <div className="kiv-subagent-record-head">
          <h2 id={heading}>{t('thread.subagent.record.title', { name })}</h2>
          <span className="kiv-muted">{t(`thread.subagent.role.${collaboratorRole(agent.agentType)}`)}</span>
          <button ref={close} type="button" className="kiv-button" onClick={onClose}>
            {t('common.close')}
          </button>
        </div>
        <dl className="kiv-subagent-record-facts">
          <dt>{t('thread.subagent.record.model')}</dt>
          <dd>{modelLabel(agent.model) || t('thread.subagent.record.unknownModel')}</dd>
          <dt>{t('thread.subagent.record.status')}</dt>
          <dd>{running ? t('thread.subagent.working') : t(`thread.subagent.${agent.status}`)}</dd>
          <dt>{t('thread.subagent.record.duration')}</dt>
          <dd>{formatClockDuration(elapsedMs(agent, now))}</dd>
        </dl>
        <details open>
          <summary>{t('thread.subagent.record.task')}</summary>
          <pre className="kiv-subagent-record-task">{agent.brief || agent.task}</pre>
        </details>
        <h3>{t('thread.subagent.record.steps')}</h3>
        <StepList agent={agent} all />
        <h3>{t('thread.subagent.record.report')}</h3>
        {!running && report ? <MarkdownView text={report} /> : <div className="kiv-muted">{t('thread.subagent.record.noReport')}</div>}
      </div>
    </Modal>
  );
}
