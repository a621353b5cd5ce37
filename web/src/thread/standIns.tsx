// Blocks whose own views are built elsewhere in the thread: storyboards, delivered files
// and viewed frames. Until then each shows the essentials of its block.
import { useState } from 'react';
import type { UserInputRequest } from '../engine/conversationEvents';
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
  storyboardVersion?: number;
  storyboardStatus?: string;
  onAnswer?: (requestId: string, answer: string) => Promise<void> | void;
  onSuggestion?: (label: string) => void;
}

// A question or a plan approval: answerable while it is the turn's pending request, then
// the answer in its compact form.
function QuestionBlock({ request, sessionId, pending, answer, onAnswer, onSuggestion }: UserInputBlockProps) {
  const [sent, setSent] = useState<string | undefined>(undefined);
  const shown = answer ?? sent;
  if (shown !== undefined) return <ResolvedAnswer request={request} answer={shown} sessionId={sessionId} />;
  const handler = pending ? onAnswer : undefined;
  if (request.planApproval) return <ApprovalCard plan={request.planApproval as ProposedPlan} requestId={request.id} onAnswer={handler} onAnswered={setSent} />;
  return <QuestionCard request={request} sessionId={sessionId} onAnswer={handler} onSuggestion={onSuggestion} onAnswered={setSent} />;
}

export function UserInputBlock(props: UserInputBlockProps) {
  if (!props.request.storyboard) return <QuestionBlock {...props} />;
  const { request, pending, answer, storyboardStatus } = props;
  return (
    <div className="kiv-event-card" data-kiv-block="user_input" data-kiv-pending={pending ? 'true' : 'false'} data-kiv-storyboard={storyboardStatus}>
      <div className="kiv-event-card-title">{request.title}</div>
      {request.questions.map((question, index) => (
        <div key={index}>{question}</div>
      ))}
      {answer !== undefined ? <div className="kiv-muted">{answer}</div> : null}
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
