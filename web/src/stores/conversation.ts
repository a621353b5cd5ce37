// `ConversationSession`: one conversation as the page keeps it, and how a stored one is
// read back.
import { normaliseComposerDraft, type ComposerDraft } from './composerDraft';
import type { Collaborator, CollaboratorStep, ConversationEvent } from './conversationEvents';
import { normaliseModelId } from './modelId';
import { recordHooks } from './recordHooks';
import { finiteNumber, isObject, isoOr, nonBlank, randomId, safeInteger, setOrDelete, type JsonObject } from './values';

export const AVATAR_CHARACTERS = ['kiv', 'boxy', 'dome', 'telly', 'pill', 'hex', 'phones', 'bulb', 'lens'] as const;
export type AvatarCharacter = (typeof AVATAR_CHARACTERS)[number];

export const NEW_CONVERSATION_TITLE = 'New Conversation';
// The reason a collaborator still running when the program closed is given.
export const CLOSED_WHILE_RUNNING_REASON = 'Kiv 关闭时还在做';

export interface ConversationSession {
  id: string;
  title: string;
  events: ConversationEvent[];
  modelId: string;
  kivAvatar: AvatarCharacter;
  status: string;
  createdAt: string;
  updatedAt: string;
  backgroundAgents: Collaborator[];
  queuedMessages: (ComposerDraft & { id: string })[];
  [other: string]: unknown;
}

const TITLE_SOURCES = new Set(['temporary', 'generated', 'manual', 'legacy']);
const OPTIONAL_TEXTS = [
  'serverConversationId', 'serverResponseId', 'serverRunId', 'localRunId', 'responseStatus',
  'providerRouteSummary', 'backendTraceError', 'sdkSessionId', 'recoveryOriginalId',
] as const;
const MAX_PROFILE_HEADER = 2000;

// A collaborator that was running when the page last closed is stopped, unseen, with its
// running steps failed.
export function stopRunningAgent<Agent extends JsonObject | Collaborator>(agent: Agent, now: string): Agent {
  if (agent.status !== 'running') return agent;
  const stopped: Agent = { ...agent, status: 'stopped', reason: CLOSED_WHILE_RUNNING_REASON, seen: false, completedAt: now };
  delete stopped.currentTool;
  if (Array.isArray(agent.steps)) {
    stopped.steps = agent.steps.map((step) => (isObject(step) && step.status === 'running' ? { ...step, status: 'failed' } : step));
  }
  return stopped;
}

// A stored collaborator is kept when it names itself, its kind and a known status; the
// fields every view reads are filled when the stored record lacks them.
function backgroundAgent(value: unknown, now: string): Collaborator | undefined {
  if (
    !isObject(value) || typeof value.id !== 'string' || typeof value.agentType !== 'string' ||
    typeof value.status !== 'string' || !['running', 'completed', 'failed', 'stopped'].includes(value.status)
  ) return undefined;
  return {
    ...value,
    id: value.id,
    agentType: value.agentType,
    status: value.status as Collaborator['status'],
    task: typeof value.task === 'string' ? value.task : '',
    startedAt: isoOr(value.startedAt, now),
    estimatedCostUsd: finiteNumber(value.estimatedCostUsd) ?? null,
    steps: Array.isArray(value.steps) ? value.steps.filter(isCollaboratorStep) : [],
  };
}

function isCollaboratorStep(value: unknown): value is CollaboratorStep {
  return isObject(value) && typeof value.id === 'string' && typeof value.toolName === 'string' && typeof value.status === 'string';
}

function pair(value: unknown, text: string, number: string): JsonObject | undefined {
  if (!isObject(value) || typeof value[text] !== 'string' || safeInteger(value[number]) === undefined) return undefined;
  return { [text]: value[text], [number]: value[number] };
}

function responseAttachments(value: unknown): JsonObject[] | undefined {
  if (!Array.isArray(value)) return undefined;
  const kept: JsonObject[] = [];
  for (const item of value) {
    const id = isObject(item) ? nonBlank(item.id)?.trim() : undefined;
    if (!id || !isObject(item)) continue;
    kept.push({ id, name: item.name, type: item.type, size: item.size });
  }
  return kept;
}

function activeSkill(value: unknown, now: string): JsonObject | undefined {
  if (!isObject(value) || !nonBlank(value.name)) return undefined;
  return {
    name: value.name,
    displayName: value.displayName,
    version: value.version,
    contentHash: value.contentHash,
    activationSummary: value.activationSummary,
    loadedAt: isoOr(value.loadedAt, now),
  };
}

export function normalisePendingRun(value: unknown, now: string): JsonObject | undefined {
  if (!isObject(value) || !nonBlank(value.prompt)) return undefined;
  const run: JsonObject = { prompt: value.prompt, modelId: normaliseModelId(value.modelId), createdAt: isoOr(value.createdAt, now) };
  for (const key of ['localRunId', 'backendResponseId', 'backendRunId']) {
    if (typeof value[key] === 'string') run[key] = value[key];
  }
  if (value.pendingAgentState !== undefined) run.pendingAgentState = value.pendingAgentState;
  run.heldToolResults = Array.isArray(value.heldToolResults) ? value.heldToolResults : [];
  return run;
}

function queuedMessages(value: unknown): (ComposerDraft & { id: string })[] {
  if (!Array.isArray(value)) return [];
  const kept: (ComposerDraft & { id: string })[] = [];
  for (const item of value) {
    if (!isObject(item) || typeof item.id !== 'string') continue;
    const draft = normaliseComposerDraft(item);
    if (draft.draft.trim() !== '') kept.push({ ...draft, id: item.id });
  }
  return kept;
}

// A stored conversation, or undefined when it lacks its id, title or event list.
export function normaliseConversation(value: unknown, defaultModelId: string, now = new Date().toISOString()): ConversationSession | undefined {
  if (!isObject(value) || typeof value.id !== 'string' || typeof value.title !== 'string' || !Array.isArray(value.events)) {
    return undefined;
  }
  const session: JsonObject = { ...value };
  delete session.loadedGroups;
  session.events = recordHooks().events(value.events, now);
  if (value.historyLoaded === false) {
    session.historyLoaded = false;
    setOrDelete(session, 'queuedMessageCount', safeInteger(value.queuedMessageCount));
  } else {
    delete session.historyLoaded;
    delete session.queuedMessageCount;
  }
  setOrDelete(session, 'titleSource', TITLE_SOURCES.has(value.titleSource as string) ? value.titleSource : undefined);
  setOrDelete(session, 'serverTitleVersion', safeInteger(value.serverTitleVersion));
  setOrDelete(session, 'pendingTitle', pair(value.pendingTitle, 'title', 'expectedVersion'));
  setOrDelete(session, 'titleConflict', pair(value.titleConflict, 'title', 'version'));
  for (const key of OPTIONAL_TEXTS) setOrDelete(session, key, typeof value[key] === 'string' ? value[key] : undefined);
  session.modelId = normaliseModelId(value.modelId ?? defaultModelId);
  setOrDelete(session, 'modelUnavailable', value.modelUnavailable === true ? true : undefined);
  session.kivAvatar = AVATAR_CHARACTERS.includes(value.kivAvatar as AvatarCharacter) ? value.kivAvatar : 'kiv';
  session.status = typeof value.status === 'string' ? value.status : 'idle';
  session.createdAt = isoOr(value.createdAt, now);
  session.updatedAt = isoOr(value.updatedAt, now);
  session.backgroundAgents = Array.isArray(value.backgroundAgents)
    ? value.backgroundAgents.flatMap((item) => {
      const agent = backgroundAgent(item, now);
      return agent ? [stopRunningAgent(agent, now)] : [];
    })
    : [];
  session.queuedMessages = queuedMessages(value.queuedMessages);
  setOrDelete(session, 'lastServerSequence', finiteNumber(value.lastServerSequence));
  setOrDelete(session, 'backendTraceStatus', value.backendTraceStatus === 'synced' || value.backendTraceStatus === 'failed' ? value.backendTraceStatus : undefined);
  setOrDelete(session, 'responseAttachments', responseAttachments(value.responseAttachments));
  setOrDelete(session, 'activePlan', value.activePlan === undefined ? undefined : recordHooks().plan(value.activePlan));
  setOrDelete(session, 'activeSkill', activeSkill(value.activeSkill, now));
  setOrDelete(session, 'profileHeader', typeof value.profileHeader === 'string' && value.profileHeader.length <= MAX_PROFILE_HEADER ? value.profileHeader : undefined);
  setOrDelete(session, 'pendingRun', normalisePendingRun(value.pendingRun, now));
  return session as ConversationSession;
}

export function normaliseConversationList(value: unknown, defaultModelId: string, now?: string): ConversationSession[] {
  if (!Array.isArray(value)) return [];
  return value.map((item) => normaliseConversation(item, defaultModelId, now)).filter((item) => item !== undefined);
}

// A fresh conversation whose avatar differs from those of the four newest conversations.
export function newConversation(
  modelId: string,
  existing: readonly ConversationSession[],
  title: string = NEW_CONVERSATION_TITLE,
  random: () => number = Math.random,
): ConversationSession {
  const recent = new Set(existing.slice(0, 4).map((session) => session.kivAvatar));
  const free = AVATAR_CHARACTERS.filter((id) => !recent.has(id));
  const choices = free.length > 0 ? free : [...AVATAR_CHARACTERS];
  const now = new Date().toISOString();
  return {
    id: randomId(),
    title,
    events: [],
    modelId,
    kivAvatar: choices[Math.floor(random() * choices.length)],
    status: 'idle',
    createdAt: now,
    updatedAt: now,
    backgroundAgents: [],
    queuedMessages: [],
  };
}
