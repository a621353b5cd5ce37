// A collaborator's steps: the first 12 (or all), each opening to its call's details; a
// resumption shows as a divider.
import { useState } from 'react';
import type { Collaborator, CollaboratorStep, ToolCallRecord } from '../engine/conversationEvents';
import { useLanguage } from '../texts/languageStore';
import { useWorkspace } from '../contracts/workspaceStore';
import { useT } from '../texts/t';
import { VISIBLE_STEPS } from './collaboratorRules';
import { ToolDetails } from './ToolDetails';
import { toolDisplayName } from './toolNames';

function stepAsCall(step: CollaboratorStep, label: string, agentRunning: boolean): ToolCallRecord {
  const status = step.status === 'running' && !agentRunning ? 'failed' : step.status === 'resumed' ? 'completed' : step.status;
  return {
    call: { id: step.id, name: step.toolName, displayName: label, arguments: step.arguments, startedAt: '' },
    status,
    ...(step.output !== undefined ? { result: { summary: '', details: [], output: step.output, completedAt: '' } } : {}),
    ...(step.error ? { error: { title: label, message: step.error } } : {}),
  };
}

function StepRow({ step, agent }: { step: CollaboratorStep; agent: Collaborator }) {
  const t = useT();
  const locale = useLanguage((state) => state.locale);
  const developerMode = useWorkspace((state) => state.settings.developerMode);
  const [open, setOpen] = useState(false);
  if (step.status === 'resumed') {
    return <div className="kiv-subagent-divider">{`${t('thread.subagent.resumed')} · ${step.arguments ?? ''}`}</div>;
  }
  const label = toolDisplayName(step.toolName, locale);
  const call = stepAsCall(step, label, agent.status === 'running');
  const recovered = call.status === 'failed' && agent.status === 'completed';
  return (
    <div className="kiv-subagent-step" data-kiv-status={call.status}>
      <button type="button" className="kiv-subagent-step-toggle" aria-expanded={open} onClick={() => setOpen(!open)}>
        <span className={`kiv-dot kiv-dot-${call.status}`} />
        <span>{label}</span>
        {recovered ? <span className="kiv-muted" aria-label={t('thread.subagent.recoveredStep')} title={t('thread.subagent.recoveredStep')}>↻</span> : null}
      </button>
      {open ? <ToolDetails call={call} developerMode={developerMode} raw /> : null}
    </div>
  );
}

export function StepList({ agent, all: showAll = false }: { agent: Collaborator; all?: boolean }) {
  const t = useT();
  const [all, setAll] = useState(showAll);
  if (!agent.steps.length) return <div className="kiv-muted">{t('thread.subagent.noSteps')}</div>;
  const shown = all ? agent.steps : agent.steps.slice(0, VISIBLE_STEPS);
  return (
    <div className="kiv-subagent-steps">
      {shown.map((step) => (
        <StepRow key={step.id} step={step} agent={agent} />
      ))}
      {shown.length < agent.steps.length ? (
        <button type="button" className="kiv-link-button" onClick={() => setAll(true)}>
          {t('thread.subagent.showAllSteps', { count: agent.steps.length })}
        </button>
      ) : null}
    </div>
  );
}
