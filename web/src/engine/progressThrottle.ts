// At most one progress report per tool call and second reaches the conversation; the end
// of a call always does.
import type { ConversationEvent } from './conversationEvents';

export const PROGRESS_INTERVAL_MS = 1000;

const lastAccepted = new Map<string, number>();

export function acceptProgressEvent(event: ConversationEvent, now: number): boolean {
  if (event.type === 'tool.completed' || event.type === 'tool.failed') {
    lastAccepted.delete(event.callId);
    return true;
  }
  if (event.type !== 'tool.progress') return true;
  const last = lastAccepted.get(event.callId);
  if (last !== undefined && now - last < PROGRESS_INTERVAL_MS) return false;
  lastAccepted.set(event.callId, now);
  return true;
}
