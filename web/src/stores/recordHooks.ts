// Normalisers of the records nested in a stored conversation whose rules live in higher
// layers of the page (conversation events, attachments, references, plans). Each layer
// installs its own; until then a record is kept when it is an object (taken as the record
// it stands for) and of the event list every value that can be a conversation event.
import type { AeReference, ComposerAttachment } from './composerRecords';
import { decodeConversationEvents, type ConversationEvent } from './conversationEvents';
import { isObject } from './values';

export interface RecordHooks {
  events(events: unknown[], now: string): ConversationEvent[];
  attachment(value: unknown): ComposerAttachment | undefined;
  reference(value: unknown): AeReference | undefined;
  plan(value: unknown): unknown | undefined;
}

const keepObject = <T,>(value: unknown) => (isObject(value) ? (value as T) : undefined);

const defaults: RecordHooks = {
  events: (events) => decodeConversationEvents(events),
  attachment: keepObject<ComposerAttachment>,
  reference: keepObject<AeReference>,
  plan: keepObject<unknown>,
};

let hooks: RecordHooks = { ...defaults };

export function recordHooks(): RecordHooks {
  return hooks;
}

export function installRecordHooks(partial: Partial<RecordHooks>): void {
  hooks = { ...hooks, ...partial };
}

export function resetRecordHooks(): void {
  hooks = { ...defaults };
}
