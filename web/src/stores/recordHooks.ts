// Normalisers of the records nested in a stored conversation that later parts of the page
// define (conversation events, attachments, references, plans). Each part installs its
// own; until then a record is kept when it is an object and the event list as it is.
import { isObject } from './values';

export interface RecordHooks {
  events(events: unknown[], now: string): unknown[];
  attachment(value: unknown): unknown | undefined;
  reference(value: unknown): unknown | undefined;
  plan(value: unknown): unknown | undefined;
}

const keepObject = (value: unknown) => (isObject(value) ? value : undefined);

const defaults: RecordHooks = {
  events: (events) => events,
  attachment: keepObject,
  reference: keepObject,
  plan: keepObject,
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
