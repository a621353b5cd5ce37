// Asking the user to approve a plan: the question goes into the conversation and the
// answer comes back through `resolvePlanApproval` from the workspace's answer to it.
import type { ConversationEvent } from './conversationEvents';
import type { Plan } from './plan';

export const APPROVAL_UI_UNAVAILABLE = 'Plan approval UI unavailable';
export const APPROVAL_ID_PREFIX = 'plan-approval-';

export type ConversationEventSink = (event: ConversationEvent) => void | Promise<void>;

const waiters = new Map<string, (answer: string) => void>();

function approvalAborted(): Error {
  const error = new Error('Plan approval was aborted.');
  error.name = 'AbortError';
  return error;
}

export function requestPlanApproval(plan: Plan, sink: ConversationEventSink | undefined, signal?: AbortSignal): Promise<string> {
  if (!sink) return Promise.reject(new Error(APPROVAL_UI_UNAVAILABLE));
  if (signal?.aborted) return Promise.reject(approvalAborted());
  const id = `${APPROVAL_ID_PREFIX}${globalThis.crypto.randomUUID()}`;
  return new Promise<string>((resolve, reject) => {
    const settle = (finish: () => void) => {
      waiters.delete(id);
      signal?.removeEventListener('abort', onAbort);
      finish();
    };
    const onAbort = () => settle(() => reject(approvalAborted()));
    waiters.set(id, (answer) => settle(() => resolve(answer)));
    signal?.addEventListener('abort', onAbort, { once: true });
    const request: ConversationEvent = { type: 'user_input.requested', request: { id, title: plan.title, questions: [], planApproval: plan } };
    Promise.resolve()
      .then(() => sink(request))
      .catch((error: unknown) => settle(() => reject(error)));
  });
}

// Hands the user's answer to the approval waiting under `requestId`; false when none waits.
export function resolvePlanApproval(requestId: string, answer: string): boolean {
  const waiter = waiters.get(requestId);
  if (!waiter) return false;
  waiter(answer);
  return true;
}
