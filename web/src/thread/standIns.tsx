// Blocks whose own views are built elsewhere in the thread: collaborators, delivered
// files and viewed frames. Until then each shows the essentials of its block. A question
// or a plan approval shows its card.
import { useState } from 'react';
import type { Collaborator, UserInputRequest } from '../engine/conversationEvents';
import { useT } from '../texts/t';
import { ApprovalCard, type ProposedPlan } from './ApprovalCard';
import { PathChip } from './Chips';
import { QuestionCard } from './QuestionCard';
import { ResolvedAnswer } from './ResolvedAnswer';

export interface UserInputBlockProps {
  request: UserInputRequest;
  sessionId: string;
  pending: boolean;
  answer?: string;
  onAnswer?: (requestId: string, answer: string) => Promise<void> | void;
  onSuggestion?: (label: string) => void;
}

// A question or a plan approval: answerable while it is the turn's pending request, then
// the answer in its compact form.
export function UserInputBlock({ request, sessionId, pending, answer, onAnswer, onSuggestion }: UserInputBlockProps) {
  const [sent, setSent] = useState<string | undefined>(undefined);
  const shown = answer ?? sent;
  if (shown !== undefined) return <ResolvedAnswer request={request} answer={shown} sessionId={sessionId} />;
  const handler = pending ? onAnswer : undefined;
  if (request.planApproval) return <ApprovalCard plan={request.planApproval as ProposedPlan} requestId={request.id} onAnswer={handler} onAnswered={setSent} />;
  return <QuestionCard request={request} sessionId={sessionId} onAnswer={handler} onSuggestion={onSuggestion} onAnswered={setSent} />;
}

const ASKS_USER = 'request_user_input';

// A running collaborator waits while the turn has an open question that it asked.
export function isCollaboratorWaiting(agent: Collaborator, questionPending: boolean): boolean {
  if (!questionPending || agent.status !== 'running') return false;
  if (agent.currentTool?.endsWith(ASKS_USER)) return true;
  return agent.steps.some((step) => step.status === 'running' && step.toolName.endsWith(ASKS_USER));
}

export function CollaboratorRow({ agents, questionPending }: { agents: readonly Collaborator[]; questionPending: boolean }) {
  const t = useT();
  return (
    <div className="kiv-event-line" data-kiv-block="subagent">
      {agents.map((agent) => {
        const waiting = isCollaboratorWaiting(agent, questionPending);
        return (
          <span key={agent.id} className="kiv-chip" data-kiv-status={waiting ? 'waiting' : agent.status} title={waiting ? t('thread.subagent.waiting') : undefined}>
            {agent.displayName ?? agent.name ?? agent.agentType}
          </span>
        );
      })}
    </div>
  );
}

export interface DeliveredFile {
  path: string;
  projectDirectory?: string;
}

export function DeliveredFilesCard({ files }: { files: readonly DeliveredFile[] }) {
  const t = useT();
  return (
    <div className="kiv-event-card" data-kiv-block="delivered">
      <div className="kiv-event-card-title">{t('thread.deliverable.count', { count: files.length })}</div>
      {files.map((file) => (
        <div key={file.path}>
          <PathChip path={file.path} />
        </div>
      ))}
    </div>
  );
}
