// Where an attachment lives once added: the composer, the other conversations' drafts,
// queued messages and sent user messages. A change to one id reaches every copy, and an
// id still held anywhere is "in use".
import { installInFlightAttachmentIds } from './attachmentKeep';
import type { ComposerDraft } from '../../stores/composerDraft';
import type { ConversationSession } from '../../stores/conversation';
import { isObject } from '../../stores/values';
import type { ConversationEvent } from '../../stores/conversationEvents';
import { workspaceStore, type WorkspaceState } from '../../contracts/workspaceStore';
import { asAttachments, messageAttachment } from './attachmentRecord';
import type { ComposerAttachment } from '../../stores/composerRecords';

export type AttachmentChange = (attachment: ComposerAttachment) => ComposerAttachment;

// Ids being imported or uploaded right now: kept by a cache clearing.
const inFlight = new Map<string, number>();

export function holdInFlight(ids: readonly string[]): () => void {
  for (const id of ids) inFlight.set(id, (inFlight.get(id) ?? 0) + 1);
  return () => {
    for (const id of ids) {
      const left = (inFlight.get(id) ?? 1) - 1;
      if (left <= 0) inFlight.delete(id);
      else inFlight.set(id, left);
    }
  };
}

installInFlightAttachmentIds(() => [...inFlight.keys()]);

// The list with the attachment of this id changed, in the list's own form; undefined when
// the list does not hold it. `read` gives an item as an attachment, or nothing.
function changeList<T>(
  list: readonly T[],
  id: string,
  read: (item: T) => ComposerAttachment | undefined,
  change: (attachment: ComposerAttachment) => T,
): T[] | undefined {
  let changed = false;
  const next = list.map((item) => {
    const attachment = read(item);
    if (attachment?.id !== id) return item;
    changed = true;
    return change(attachment);
  });
  return changed ? next : undefined;
}

const itself = (attachment: ComposerAttachment) => attachment;

// A user message's attachment (the form `messageAttachment` keeps) as an attachment.
function messageRecord(item: unknown): ComposerAttachment | undefined {
  if (!isObject(item) || typeof item.id !== 'string' || typeof item.name !== 'string' || typeof item.size !== 'number') return undefined;
  return { ...item, id: item.id, name: item.name, size: item.size, type: typeof item.type === 'string' ? item.type : 'file' };
}

function changeDraft<T extends ComposerDraft>(draft: T, id: string, change: AttachmentChange): T | undefined {
  const attachments = changeList(draft.attachments, id, itself, change);
  return attachments ? { ...draft, attachments } : undefined;
}

// A user message keeps the message form of the changed attachment.
function changeMessages(events: readonly ConversationEvent[], id: string, change: AttachmentChange): ConversationEvent[] | undefined {
  let changed = false;
  const next = events.map((event) => {
    if (event.type !== 'conversation.message' || !Array.isArray(event.attachments)) return event;
    const attachments = changeList<unknown>(event.attachments, id, messageRecord, (item) => messageAttachment(change(item)));
    if (!attachments) return event;
    changed = true;
    return { ...event, attachments };
  });
  return changed ? next : undefined;
}

export function updateAttachment(id: string, change: AttachmentChange): void {
  const store = workspaceStore();
  let savedRecordsChanged = false;
  store.setState((state) => {
    const patch: Partial<WorkspaceState> = {};
    const composer = changeList(state.attachments, id, itself, change);
    if (composer) patch.attachments = composer;
    let draftsChanged = false;
    const drafts: Record<string, ComposerDraft> = {};
    for (const [key, draft] of Object.entries(state.composerDrafts)) {
      const next = changeDraft(draft, id, change);
      drafts[key] = next ?? draft;
      if (next) draftsChanged = true;
    }
    if (draftsChanged) patch.composerDrafts = drafts;
    let sessionsChanged = false;
    const sessions = state.sessions.map((session): ConversationSession => {
      let next = session;
      const queued = session.queuedMessages.map((message) => changeDraft(message, id, change) ?? message);
      if (queued.some((message, index) => message !== session.queuedMessages[index])) next = { ...next, queuedMessages: queued };
      const events = changeMessages(session.events, id, change);
      if (events) next = { ...next, events };
      if (next !== session) sessionsChanged = true;
      return next;
    });
    if (sessionsChanged) {
      patch.sessions = sessions;
      savedRecordsChanged = true;
    }
    return patch;
  });
  if (savedRecordsChanged) void store.getState().saveWorkspace();
}

const holds = (list: readonly unknown[] | undefined, id: string) =>
  Array.isArray(list) && list.some((item) => isObject(item) && item.id === id);

export function isAttachmentInUse(id: string, state: WorkspaceState = workspaceStore().getState()): boolean {
  if (holds(state.attachments, id)) return true;
  if (Object.values(state.composerDrafts).some((draft) => holds(draft.attachments, id))) return true;
  return state.sessions.some(
    (session) =>
      session.queuedMessages.some((message) => holds(message.attachments, id)) ||
      session.events.some((event) => isObject(event) && event.type === 'conversation.message' && holds(event.attachments as unknown[], id)),
  );
}

// The copy of an attachment the composer holds, else any other copy.
export function findAttachment(id: string, state: WorkspaceState = workspaceStore().getState()): ComposerAttachment | undefined {
  const lists: unknown[][] = [state.attachments, ...Object.values(state.composerDrafts).map((draft) => draft.attachments)];
  for (const session of state.sessions) for (const message of session.queuedMessages) lists.push(message.attachments);
  for (const list of lists) {
    const found = asAttachments(list).find((item) => item.id === id);
    if (found) return found;
  }
  return undefined;
}

export const composerAttachments = (state: WorkspaceState = workspaceStore().getState()) => asAttachments(state.attachments);

