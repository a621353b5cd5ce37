// Blocks whose own views are built elsewhere in the thread: questions and approvals,
// collaborators, delivered files and viewed frames. Until then each shows the
// essentials of its block.
import type { Collaborator, UserInputRequest } from '../engine/conversationEvents';
import { useT } from '../texts/t';
import { PathChip } from './Chips';

export interface UserInputBlockProps {
  request: UserInputRequest;
  pending: boolean;
  answer?: string;
  onAnswer?: (requestId: string, answer: string) => void;
  onSuggestion?: (label: string) => void;
}

export function UserInputBlock({ request, pending, answer }: UserInputBlockProps) {
  return (
    <div className="kiv-event-card" data-kiv-block="user_input" data-kiv-pending={pending ? 'true' : 'false'}>
      <div className="kiv-event-card-title">{request.title}</div>
      {request.questions.map((question, index) => (
        <div key={index}>{question}</div>
      ))}
      {answer !== undefined ? <div className="kiv-muted">{answer}</div> : null}
    </div>
  );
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
