// Collaborator records in the event list: which records are accepted, the names they are
// shown under, and how their many progress reports collapse into one placed event.
import { isObject } from '../stores/values';
import type { Collaborator, CollaboratorEvent, ConversationEvent } from './conversationEvents';
import { isCollaboratorEvent } from './conversationEvents';

export const COLLABORATOR_NAMES = [
  'Ava', 'Bob', 'Cleo', 'Dex', 'Eli', 'Fay', 'Gus', 'Hana', 'Ivy', 'Jules', 'Kai', 'Luna', 'Milo',
  'Nora', 'Oli', 'Pip', 'Quinn', 'Remy', 'Sam', 'Tess', 'Uma', 'Vic', 'Wren', 'Xena', 'Yuki', 'Zoe',
] as const;

const STATUSES = new Set(['running', 'completed', 'failed', 'stopped']);
const STEP_STATUSES = new Set(['running', 'completed', 'failed', 'resumed']);
const OPTIONAL_TEXTS = ['name', 'taskId', 'reason', 'brief', 'summary', 'currentTool'];
const OPTIONAL_FLAGS = ['seen', 'background', 'resumed', 'partial'];

const isDateText = (value: unknown) => typeof value === 'string' && !Number.isNaN(Date.parse(value));
const absentOr = (value: unknown, test: (value: unknown) => boolean) => value === undefined || test(value);
const isText = (value: unknown) => typeof value === 'string';
const isNonNegative = (value: unknown) => typeof value === 'number' && Number.isFinite(value) && value >= 0;

function isValidStep(step: unknown): boolean {
  return (
    isObject(step) && isText(step.id) && isText(step.toolName) && STEP_STATUSES.has(step.status as string) &&
    ['arguments', 'output', 'error'].every((key) => absentOr(step[key], isText))
  );
}

export function isValidCollaborator(value: unknown): value is Collaborator {
  if (!isObject(value)) return false;
  return (
    isText(value.id) && isText(value.agentType) && isText(value.task) && isDateText(value.startedAt) &&
    STATUSES.has(value.status as string) &&
    OPTIONAL_TEXTS.every((key) => absentOr(value[key], isText)) &&
    OPTIONAL_FLAGS.every((key) => absentOr(value[key], (flag) => typeof flag === 'boolean')) &&
    absentOr(value.model, (model) => model === 'kiv-lite' || model === 'kiv-pro') &&
    absentOr(value.completedAt, isDateText) &&
    absentOr(value.durationMs, isNonNegative) &&
    'estimatedCostUsd' in value && (value.estimatedCostUsd === null || isNonNegative(value.estimatedCostUsd)) &&
    Array.isArray(value.steps) && value.steps.every(isValidStep)
  );
}

function isProgress(event: ConversationEvent): event is CollaboratorEvent {
  return event.type === 'subagent.progress';
}

function isBoundary(event: ConversationEvent): boolean {
  if (event.type === 'turn.notification' || event.type === 'task.completed' || event.type === 'task.failed') return true;
  if (event.type === 'conversation.message') return event.role === 'user' && event.steer !== true;
  return isCollaboratorEvent(event) && !isProgress(event);
}

// Keeps one progress event per collaborator, at the place of its first one, carrying the
// latest report and how many boundaries preceded that report.
export function collapseCollaboratorProgress(events: readonly ConversationEvent[]): ConversationEvent[] {
  const collapsed: ConversationEvent[] = [];
  const firstIndex = new Map<string, number>();
  let boundaries = 0;
  for (const event of events) {
    if (isProgress(event)) {
      const earlier = firstIndex.get(event.subagent.id);
      if (earlier !== undefined) {
        collapsed[earlier] = { ...event, progressAfter: event.progressAfter ?? boundaries };
        continue;
      }
      firstIndex.set(event.subagent.id, collapsed.length);
    }
    collapsed.push(event);
    if (isBoundary(event)) boundaries += 1;
  }
  return collapsed;
}

// Moves every progress event that says after how many boundaries it belongs to its place.
export function placeCollaboratorProgress(events: readonly ConversationEvent[]): ConversationEvent[] {
  const waiting = new Map<number, ConversationEvent[]>();
  const rest: ConversationEvent[] = [];
  for (const event of events) {
    if (isProgress(event) && typeof event.progressAfter === 'number' && Number.isFinite(event.progressAfter)) {
      const index = Math.max(0, Math.floor(event.progressAfter));
      waiting.set(index, [...(waiting.get(index) ?? []), event]);
    } else {
      rest.push(event);
    }
  }
  const placed: ConversationEvent[] = [];
  let boundary = 0;
  for (const event of rest) {
    if (isBoundary(event)) {
      placed.push(...(waiting.get(boundary) ?? []));
      waiting.delete(boundary);
      boundary += 1;
    }
    placed.push(event);
  }
  const late = [...waiting.entries()].sort(([a], [b]) => a - b);
  for (const [, group] of late) placed.push(...group);
  return placed;
}

export function reorderCollaboratorProgress(events: readonly ConversationEvent[]): ConversationEvent[] {
  return placeCollaboratorProgress(collapseCollaboratorProgress(events));
}

function withEarlierRecord(event: CollaboratorEvent, events: readonly ConversationEvent[]): CollaboratorEvent {
  const record = event.subagent;
  if (record.resumed !== true) return event;
  const earlier = [...events].reverse().find(
    (item): item is CollaboratorEvent => isCollaboratorEvent(item) && item.subagent.id === record.id,
  );
  if (!earlier) return event;
  const ownIds = new Set(record.steps.map((step) => step.id));
  const earlierSteps = earlier.subagent.steps.filter((step) => !ownIds.has(step.id));
  const merged: Collaborator = { ...record, steps: [...earlierSteps, ...record.steps] };
  if (merged.brief === undefined && earlier.subagent.brief !== undefined) merged.brief = earlier.subagent.brief;
  return { ...event, subagent: merged };
}

// Gives a collaborator event the name its collaborator is shown under throughout the
// conversation, and a resumed collaborator the steps it had before.
export function nameCollaborator<E extends ConversationEvent>(event: E, events: readonly ConversationEvent[]): E {
  if (!isCollaboratorEvent(event)) return event;
  const resumed = withEarlierRecord(event, events);
  const names = new Map<string, string>();
  for (const item of events) {
    if (!isCollaboratorEvent(item) || names.has(item.subagent.id)) continue;
    names.set(item.subagent.id, item.subagent.displayName ?? COLLABORATOR_NAMES[names.size % COLLABORATOR_NAMES.length]);
  }
  const name =
    names.get(resumed.subagent.id) ?? resumed.subagent.displayName ?? COLLABORATOR_NAMES[names.size % COLLABORATOR_NAMES.length];
  if (resumed === event && event.subagent.displayName === name) return event;
  return { ...resumed, subagent: { ...resumed.subagent, displayName: name } } as E;
}
