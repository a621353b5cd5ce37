// A request for user input in the thread: a question or a plan approval card while it is
// open, then the answer in its compact form.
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
