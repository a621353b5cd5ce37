// The attachments a cache clearing must keep: everything a draft, a queued message, a
// running conversation or an unfinished upload still needs.
import { isObject, nonBlank } from '../../stores/values';
import type { WorkspaceState } from '../../contracts/workspaceState';

// Sent on the window when the attachment cache was cleared: chips check their files again.
export const ATTACHMENT_CACHE_CLEARED_EVENT = 'kiv-attachment-cache-cleared';

type KeepState = Pick<WorkspaceState, 'attachments' | 'composerDrafts' | 'sessions' | 'isRunning' | 'activeSessionId'>;

const UNFINISHED_UPLOADS = new Set(['pending', 'uploading']);

// Attachments being imported or uploaded at this moment are known to the composer's
// attachment code, which installs this source.
let inFlightIds: () => string[] = () => [];

export function installInFlightAttachmentIds(source: (() => string[]) | null): void {
  inFlightIds = source ?? (() => []);
}

function idsOf(list: unknown, into: Set<string>, onlyUnfinished = false): void {
  if (!Array.isArray(list)) return;
  for (const item of list) {
    if (!isObject(item)) continue;
    const id = nonBlank(item.id)?.trim();
    if (!id) continue;
    if (onlyUnfinished && !UNFINISHED_UPLOADS.has(item.uploadStatus as string)) continue;
    into.add(id);
  }
}

// Every attachment list inside a conversation's events and messages.
function eventAttachments(events: unknown, into: Set<string>, onlyUnfinished: boolean): void {
  if (!Array.isArray(events)) return;
  for (const event of events) {
    if (!isObject(event)) continue;
    idsOf(event.attachments, into, onlyUnfinished);
    if (isObject(event.message)) idsOf(event.message.attachments, into, onlyUnfinished);
  }
}

export function attachmentIdsToKeep(state: KeepState): string[] {
  const keep = new Set<string>();
  idsOf(state.attachments, keep);
  for (const draft of Object.values(state.composerDrafts)) idsOf(draft?.attachments, keep);
  for (const session of state.sessions) {
    for (const queued of session.queuedMessages ?? []) idsOf(queued.attachments, keep);
    const running = session.status === 'running' || (state.isRunning && session.id === state.activeSessionId);
    eventAttachments(session.events, keep, !running);
  }
  for (const id of inFlightIds()) keep.add(id);
  return [...keep].sort();
}
