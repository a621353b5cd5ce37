// Asking for a fresh image in place of a reused one: the call is marked at once, the reuse
// is rejected with the backend, and the call's own arguments go back to the agent asking
// for a new image that excludes the reused item.
import { rejectImageReuse } from '../bridge/commands';
import type { ConversationEvent } from '../engine/conversationEvents';
import { buildTurnState } from '../engine/turnState';
import { authSource } from '../bridge/authSource';
import { withSessionRetry } from '../stores/backendConfig';
import { workspaceStore } from '../contracts/workspaceStore';
import { t } from '../texts/t';
import { generatedImageOf } from './generatedImage';
import { isRecord } from './toolCallRecord';

export const MAX_EXCLUDED_ITEMS = 100;

export function freshImageArguments(args: Record<string, unknown>, reusedItemId: string): Record<string, unknown> {
  const reuse = isRecord(args.reuse) ? args.reuse : {};
  const before = Array.isArray(reuse.excludeItemIds) ? reuse.excludeItemIds.filter((id): id is string => typeof id === 'string') : [];
  const excludeItemIds = [...new Set([reusedItemId, ...before])].slice(0, MAX_EXCLUDED_ITEMS);
  return { ...args, reuse: { ...reuse, fresh: true, excludeItemIds } };
}

// Sets or clears the `freshRequested` mark on the stored result of one call.
function markFresh(conversationId: string, callId: string, requested: boolean): void {
  const mark = (output: unknown) => {
    if (!isRecord(output)) return output;
    if (isRecord(output.data)) return { ...output, data: { ...output.data, freshRequested: requested } };
    return { ...output, freshRequested: requested };
  };
  workspaceStore().setState((state) => ({
    sessions: state.sessions.map((session) =>
      session.id !== conversationId
        ? session
        : {
            ...session,
            events: session.events.map((event) =>
              isRecord(event) && event.type === 'tool.completed' && event.callId === callId && isRecord(event.result)
                ? { ...event, result: { ...event.result, output: mark(event.result.output) } }
                : event,
            ),
          },
    ),
  }));
}

export async function requestFreshImage(callId: string, send: (prompt: string) => Promise<void>): Promise<void> {
  const state = workspaceStore().getState();
  const conversationId = state.activeSessionId;
  const session = state.sessions.find((item) => item.id === conversationId);
  const record = session ? buildTurnState(session.events as ConversationEvent[]).tools.find((call) => call.call.id === callId) : undefined;
  const image = record && generatedImageOf(record);
  if (!record || !image?.reuse || image.freshRequested || !isRecord(record.call.arguments)) return;
  const account = authSource().userId();
  markFresh(conversationId, callId, true);
  try {
    if (!image.clientJobId) throw new Error('Missing image clientJobId');
    const request = { itemId: image.reuse.itemId, clientJobId: image.clientJobId };
    await withSessionRetry(state.settings, (config) => rejectImageReuse({ config, request }));
    const now = workspaceStore().getState();
    if (authSource().userId() !== account || !now.sessions.some((item) => item.id === conversationId)) return;
    const args = freshImageArguments(record.call.arguments, image.reuse.itemId);
    await send(t('thread.media.freshPrompt', { args: JSON.stringify(args) }));
  } catch (error) {
    markFresh(conversationId, callId, false);
    throw error;
  }
}
