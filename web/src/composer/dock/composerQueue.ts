// The composer's side of sending: `runTask` (checks, attachment preparation, clearing and
// restoring the composer), the queue of messages written while a turn runs, and steering a
// queued message into the running turn.
import { failureStatus } from '../attachments/attachmentUpload';
import { prepareAttachments, startVideoUploads } from '../attachments/attachmentPreparation';
import { asAttachments, attachmentsEnabled, messageAttachment } from '../attachments/attachmentRecord';
import type { ComposerAttachment } from '../../stores/composerRecords';
import { injectIntoTurn } from '../../engine/harnessSessions';
import { buildSteerText, injectedText } from '../../engine/turnContext';
import { recoverySend, startRun, turnServices } from '../../engine/turnPipeline';
import { buildAttachmentContext } from '../../engine/turnPrompt';
import { emptyDraft, isEmptyDraft, type ComposerDraft } from '../../stores/composerDraft';
import type { ConversationSession } from '../../stores/conversation';
import type { MessageEvent } from '../../stores/conversationEvents';
import { isObject, randomId } from '../../stores/values';
import { workspaceStore, type WorkspaceState } from '../../contracts/workspaceStore';
import { t } from '../../texts/t';
import type { RunTaskRequest } from '../../contracts/workspaceHooks';
import { workspaceHooks } from '../../contracts/workspaceHooks';
import { composerFields, currentComposer } from '../composerSwap';
import { hasBlockingAttachment } from './sendRules';
import { addTaskFailure } from './taskFailure';

export type QueuedMessage = ComposerDraft & { id: string };

// Page-wide flags of the queue.
const flags = {
  drainAllowed: false,
  draining: false,
  steering: new Set<string>(),
  recovering: new Set<string>(),
};

export function setQueueDrainAllowed(allowed: boolean): void {
  flags.drainAllowed = allowed;
}

export const isSteering = (id: string) => flags.steering.has(id);

const store = () => workspaceStore();
const find = (id: string, state: WorkspaceState = store().getState()) => state.sessions.find((session) => session.id === id);

function setQueue(conversationId: string, change: (queue: QueuedMessage[]) => QueuedMessage[]): void {
  store().setState((state) => ({
    sessions: state.sessions.map((session) => (session.id === conversationId ? { ...session, queuedMessages: change(session.queuedMessages) } : session)),
  }));
}

function hasPendingQuestion(state: WorkspaceState, session: ConversationSession | undefined): boolean {
  if (!session) return false;
  const turn = session.id === state.activeSessionId ? state.state : workspaceHooks().turnStateOf(session);
  return isObject(turn) && turn.pendingUserInput !== undefined && turn.pendingUserInput !== null && !turn.taskResult && !turn.taskFailure;
}

function clearComposer(): ComposerDraft {
  const kept = currentComposer(store().getState());
  store().setState({ ...composerFields(emptyDraft()), isSkillPanelOpen: false });
  void store().getState().saveWorkspace(emptyDraft());
  return kept;
}

// ---- runTask ----

export async function runTask(request: RunTaskRequest): Promise<void> {
  const state = store().getState();
  const conversationId = state.activeSessionId;
  if (state.isConversationReadOnly(conversationId)) return;
  const text = (typeof request.prompt === 'string' ? request.prompt : state.draft).trim();
  flags.drainAllowed = true;
  if (request.recovery) {
    if (text === '') return;
    flags.recovering.add(conversationId);
    try {
      await recoverySend(text, { continuePlan: request.continuePlan });
    } finally {
      flags.recovering.delete(conversationId);
    }
    return;
  }
  const attachments = asAttachments(state.attachments);
  if (text === '' || hasBlockingAttachment(attachments)) return;
  const session = find(conversationId, state);
  if (state.isRunning || flags.draining || hasPendingQuestion(state, session) || (session?.queuedMessages.length ?? 0) > 0) {
    const message: QueuedMessage = { ...currentComposer(state), draft: text, id: randomId() };
    setQueue(conversationId, (queue) => [...queue, message]);
    clearComposer();
    drainQueue(conversationId);
    return;
  }
  if (attachments.length > 0 && !attachmentsEnabled(state.remoteAppConfig)) {
    addTaskFailure(conversationId, t('errors.attachmentsDisabled.title'), t('errors.attachmentsDisabled.run'), ['Open Settings']);
    return;
  }
  let prepared: ComposerAttachment[];
  try {
    prepared = await prepareAttachments(attachments, text);
  } catch (error) {
    if (failureStatus(error) === 413) return;
    addTaskFailure(conversationId, t('errors.attachmentUpload.title'), error instanceof Error ? error.message : String(error), ['Retry', 'Open Settings']);
    return;
  }
  if (store().getState().activeSessionId !== conversationId) return;
  const kept = clearComposer();
  await startRun(text, {
    appendToCurrent: true,
    runSessionId: conversationId,
    continuePlan: request.continuePlan,
    runtimeContext: { references: kept.selectedReferences, skills: kept.selectedSkills, attachments: prepared, runtimeStatus: state.runtimeStatus },
    restoreComposerOnAuthOrCreditsFailure: kept,
  });
}

// ---- the queue drain ----

function nextQueued(first: string, state: WorkspaceState): { session: ConversationSession; message: QueuedMessage } | undefined {
  const order = [...state.sessions.filter((session) => session.id === first), ...state.sessions.filter((session) => session.id !== first)];
  for (const session of order) {
    if (session.queuedMessages.length === 0 || session.pendingRun || hasPendingQuestion(state, session)) continue;
    const message = session.queuedMessages[0];
    return flags.steering.has(message.id) ? undefined : { session, message };
  }
  return undefined;
}

const mayDrain = () => flags.drainAllowed && flags.recovering.size === 0 && !flags.draining && !store().getState().isRunning;

export function drainQueue(conversationId: string): void {
  if (!mayDrain()) return;
  flags.draining = true;
  void drain(conversationId)
    .catch((error) => console.warn('Kiv: sending a queued message failed', error instanceof Error ? error.message : error))
    .finally(() => {
      flags.draining = false;
    });
}

async function drain(conversationId: string): Promise<void> {
  for (;;) {
    const unloaded = store().getState().sessions.find((session) => session.historyLoaded === false && Number(session.queuedMessageCount) > 0);
    if (!unloaded) break;
    if (!(await store().getState().loadConversationHistory(unloaded.id))) return;
  }
  const picked = nextQueued(conversationId, store().getState());
  if (!picked) return;
  const { session, message } = picked;
  const attachments = await prepareAttachments(message.attachments, message.draft);
  const now = store().getState();
  const stillFirst = find(session.id, now)?.queuedMessages[0]?.id === message.id;
  if (!flags.drainAllowed || now.isRunning || !stillFirst) return;
  setQueue(session.id, (queue) => queue.slice(1));
  void startRun(message.draft, {
    appendToCurrent: true,
    runSessionId: session.id,
    runtimeContext: { references: message.selectedReferences, skills: message.selectedSkills, attachments, runtimeStatus: now.runtimeStatus },
  });
}

// ---- editing the queue ----

export function deleteQueuedMessage(id: string): void {
  if (flags.steering.has(id)) return;
  setQueue(store().getState().activeSessionId, (queue) => queue.filter((message) => message.id !== id));
  void store().getState().saveWorkspace();
}

// The queued message becomes the composer. A composer holding text takes the message's
// place at the end of the queue; an empty one gives its attachments, references and
// skills to the message.
export function editQueuedMessage(id: string): void {
  const state = store().getState();
  const conversationId = state.activeSessionId;
  if (state.isConversationReadOnly(conversationId) || flags.steering.has(id)) return;
  const message = find(conversationId, state)?.queuedMessages.find((item) => item.id === id);
  if (!message) return;
  const composer = currentComposer(state);
  let next: ComposerDraft = { draft: message.draft, attachments: message.attachments, selectedReferences: message.selectedReferences, selectedSkills: message.selectedSkills };
  const holdsText = composer.draft.trim() !== '';
  if (!holdsText) {
    next = {
      draft: message.draft,
      attachments: [...message.attachments, ...composer.attachments],
      selectedReferences: [...message.selectedReferences, ...composer.selectedReferences],
      selectedSkills: [...message.selectedSkills, ...composer.selectedSkills],
    };
  }
  setQueue(conversationId, (queue) => {
    const rest = queue.filter((item) => item.id !== id);
    return holdsText ? [...rest, { ...composer, id: randomId() }] : rest;
  });
  store().setState(composerFields(next));
  void store().getState().saveWorkspace(next);
}

// ---- steering ----

function addUserMessage(conversationId: string, message: MessageEvent): void {
  store().setState((state) => ({
    sessions: state.sessions.map((session) => (session.id === conversationId ? { ...session, events: [...session.events, message] } : session)),
  }));
  void store().getState().saveWorkspace();
}

export async function steerQueuedMessage(id: string): Promise<void> {
  const state = store().getState();
  const conversationId = state.activeSessionId;
  const runId = state.activeRunId;
  const services = turnServices();
  const harnessSession = runId ? services.sessionOfActiveRun(runId) : undefined;
  const message = find(conversationId, state)?.queuedMessages.find((item) => item.id === id);
  if (!runId || services.runs.sessionOf(runId) !== conversationId || !message || flags.steering.has(id)) return;
  if (hasPendingQuestion(state, find(conversationId, state)) || !harnessSession) return;
  flags.steering.add(id);
  try {
    const steer = await buildSteerText(message, runId, state.settings.aeServerRoot);
    const context = await buildAttachmentContext(steer.attachments);
    const now = store().getState();
    const stillQueued = find(conversationId, now)?.queuedMessages.some((item) => item.id === id) === true;
    if (now.activeRunId !== runId || services.isRunStale(runId) || !stillQueued || hasPendingQuestion(now, find(conversationId, now))) return;
    const accepted = await injectIntoTurn(services, {
      sessionId: harnessSession,
      runId,
      messageId: id,
      prompt: injectedText(steer.text, context.context),
      images: context.images,
      videoAttached: context.videoAttached,
    });
    if (!accepted) return;
    setQueue(conversationId, (queue) => queue.filter((item) => item.id !== id));
    const attachments = asAttachments(steer.attachments);
    addUserMessage(conversationId, {
      type: 'conversation.message',
      role: 'user',
      text: message.draft,
      createdAt: new Date().toISOString(),
      messageId: id,
      steer: true,
      attachments: attachments.map(messageAttachment),
      references: steer.references,
    });
    startVideoUploads(attachments);
  } catch (error) {
    console.warn('Kiv: steering a queued message failed', error instanceof Error ? error.message : error);
  } finally {
    flags.steering.delete(id);
    drainQueue(conversationId);
  }
}

// ---- what the engine asks of the composer ----

export function restoreComposer(kept: ComposerDraft): void {
  const current = currentComposer(store().getState());
  const restored: ComposerDraft = isEmptyDraft(current) ? kept : {
    draft: [kept.draft, current.draft].filter((text) => text.trim() !== '').join('\n'),
    attachments: [...kept.attachments, ...current.attachments],
    selectedReferences: [...kept.selectedReferences, ...current.selectedReferences],
    selectedSkills: [...kept.selectedSkills, ...current.selectedSkills],
  };
  store().setState(composerFields(restored));
  void store().getState().saveWorkspace(restored);
}

export function queueFirst(conversationId: string, text: string): void {
  setQueue(conversationId, (queue) => [{ ...emptyDraft(), draft: text, id: randomId() }, ...queue]);
  void store().getState().saveWorkspace();
}

export function addSteerMessage(conversationId: string, text: string, messageId: string): void {
  addUserMessage(conversationId, { type: 'conversation.message', role: 'user', text, createdAt: new Date().toISOString(), messageId, steer: true });
}
