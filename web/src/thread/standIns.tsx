// A request for user input: a question or a plan approval, or a storyboard, whose own view
// is built elsewhere; until then it shows the essentials of its block.
import { useState } from 'react';
import type { UserInputRequest } from '../engine/conversationEvents';
import { ApprovalCard, type ProposedPlan } from './ApprovalCard';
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
