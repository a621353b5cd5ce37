// Preparing and running one live turn: the checks before it, what it gathers side by side
// (tools, route, attachments, profile, start-up lookups), the plan controller, and the
// harness turn controller's configuration. The conversation it writes to is the
// pipeline's, handed in as a `TurnWorkspace`.
import { harnessCommand } from '../bridge/harnessCommands';
import { hasDesktopHost } from '../bridge/host';
import { buildBackendConfig } from '../stores/backendConfig';
import type { ComposerDraft, SkillToken } from '../stores/composerDraft';
import type { ConversationSession } from '../stores/conversation';
import type { WorkspaceSettings } from '../stores/settings';
import { isObject, randomId } from '../stores/values';
import type { WorkspaceStore } from '../contracts/workspaceStore';
import { t } from '../texts/t';
import { decodeConversationEvent, type ConversationEvent } from './conversationEvents';
import { toolPort, type DeclaredTools } from './enginePorts';
import { toolExecutionOf } from './harnessSessions';
import type { TurnServices } from './liveSessions';
import { needsPlanning } from './plan';
import { createPlanController } from './planController';
import type { ReferenceRead } from './references';
import { answerTurnContext, readRuntimeStatus } from './turnContext';
import { runHarnessTurn, type HarnessTurnResult } from './turnController';
import type { TurnPerfLog } from './turnPerf';
import { buildAttachmentContext, buildTurnPrompt } from './turnPrompt';
import { abortError, prepareTurnStartup } from './turnStartup';
import { buildTurnState } from './turnState';

export const BACKEND_REQUIRED = 'Kiv-Server is required for live Agent tasks. Enable Kiv-Server and sign in to Kiv before running Kiv.';

// What a turn's preparation writes to: the pipeline's store and conversations.
export interface TurnWorkspace {
  readonly store: WorkspaceStore;
  readonly services: TurnServices;
  conversation(id: string): ConversationSession | undefined;
  updateConversation(id: string, change: (session: ConversationSession) => ConversationSession): void;
  save(mode: 'now' | 'debounced' | 'never'): void;
  applyBackgroundAgentEvent(conversationId: string, event: ConversationEvent): void;
  applyNotificationEvent(conversationId: string, event: ConversationEvent, runId: string): void;
}

export interface RuntimeContext {
  references?: unknown[];
  skills?: SkillToken[];
  attachments?: unknown[];
  runtimeStatus?: unknown;
}

const sdkSessionOf = (session: ConversationSession) => (typeof session.sdkSessionId === 'string' ? session.sdkSessionId : undefined);
const eventsOf = (session: ConversationSession | undefined): ConversationEvent[] => session?.events ?? [];

export interface StartRunOptions {
  perf?: TurnPerfLog;
  runSessionId?: string;
  appendToCurrent?: boolean;
  appendUserMessage?: boolean;
  continuePlan?: boolean;
  runtimeContext?: RuntimeContext;
  restoreComposerOnAuthOrCreditsFailure?: ComposerDraft;
}

export interface LiveTurnOptions extends StartRunOptions {
  conversation: ConversationSession;
  runId: string;
  signal: AbortSignal;
  perf: TurnPerfLog;
  continuedPlan?: unknown;
  onReferences: (reads: ReferenceRead[]) => void;
  sink: (event: ConversationEvent) => void;
}

export async function runLiveTurn(workspace: TurnWorkspace, prompt: string, settings: WorkspaceSettings, options: LiveTurnOptions): Promise<HarnessTurnResult & { activePlan?: unknown }> {
  options.perf.mark('prompt.enter');
  if (!hasDesktopHost()) throw new Error(t('errors.desktop.liveRun'));
  if (!settings.backendEnabled) throw new Error(BACKEND_REQUIRED);
  const pending = options.conversation.pendingRun;
  if (isObject(pending) && (pending.pendingAgentState !== undefined || typeof pending.backendRunId === 'string')) throw new Error(t('errors.legacyPending'));
  return prepareHarnessTurn(workspace, prompt, settings, options);
}

function raceAbort<T>(work: Promise<T>, signal: AbortSignal): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const onAbort = () => reject(abortError());
    if (signal.aborted) return onAbort();
    signal.addEventListener('abort', onAbort, { once: true });
    work.then(resolve, reject).finally(() => signal.removeEventListener('abort', onAbort));
  });
}

async function profileHeaderOf(workspace: TurnWorkspace, session: ConversationSession): Promise<string> {
  if (typeof session.profileHeader === 'string') return session.profileHeader;
  const user = workspace.services.auth.userId();
  const text = await harnessCommand('read_user_profile', { accountId: user ?? '__local__' }).catch(() => '');
  if (workspace.services.auth.userId() !== user) throw abortError();
  workspace.updateConversation(session.id, (current) => ({ ...current, profileHeader: text }));
  return text;
}

// The open project's folder as After Effects reports it now; the store follows it.
async function projectFolder(workspace: TurnWorkspace): Promise<string | undefined> {
  const status = await readRuntimeStatus();
  const project = isObject(status) && isObject(status.project) ? status.project : undefined;
  const folder = typeof project?.projectDirectory === 'string' ? project.projectDirectory : undefined;
  const runtime = workspace.store.getState().runtimeStatus;
  if (folder !== undefined && runtime.projectDirectory !== folder) workspace.store.setState({ runtimeStatus: { ...runtime, projectDirectory: folder } });
  return folder;
}

export async function prepareHarnessTurn(workspace: TurnWorkspace, prompt: string, settings: WorkspaceSettings, options: LiveTurnOptions): Promise<HarnessTurnResult & { activePlan?: unknown }> {
  const { perf, signal, conversation: session } = options;
  perf.mark('sdk.enter');
  const runId = options.runId ?? randomId();
  const sessionId = session.id;
  const backendConfig = buildBackendConfig(settings);
  if (signal.aborted) throw abortError();
  const context = options.runtimeContext ?? {};
  const token = workspace.services.auth.accessToken() ?? '';
  const [declared, sessionRoute, attachments, profileHeader, startup] = await raceAbort(
    Promise.all([
      perf.wait('tool.declaration', () => toolPort().declareTools(settings).catch((): DeclaredTools => ({ allTools: [] }))),
      perf.wait('tool.execution', () => toolExecutionOf(workspace.services, sessionId)),
      perf.wait('attachments', () => buildAttachmentContext(context.attachments ?? [])),
      perf.wait('profile', () => profileHeaderOf(workspace, session)),
      prepareTurnStartup(workspace.services, { sessionId, sessionToken: token, resume: sdkSessionOf(session) }, { backendConfig, projectFolder: () => projectFolder(workspace) }, perf, () => signal.aborted),
    ]),
    signal,
  );
  perf.mark('prep.done');
  if (signal.aborted) throw abortError();
  const route = (sessionRoute ?? settings.toolExecution) === 'host' ? 'host' : 'webview';
  let hostPlan: unknown;
  const planController = createPlanController({
    initialPlan: options.continuedPlan as Parameters<typeof createPlanController>[0]['initialPlan'],
    requireApproval: true,
    planningRequired: needsPlanning(prompt),
    onChange: (plan) => {
      workspace.updateConversation(sessionId, (current) => ({ ...current, activePlan: plan }));
      workspace.save('debounced');
    },
  });
  const references = context.references ?? [];
  const result = await runHarnessTurn({
    services: workspace.services,
    config: {
      imageReuseEnabled: settings.imageReuseEnabled,
      deliveryChecks: settings.deliveryChecks,
      toolExecution: route,
      installationId: backendConfig.installationId,
      toolCatalog: declared.allTools,
      initialPlan: options.continuedPlan,
      sessionId,
      autoTitle: settings.autoRenameSessions && session.titleSource === 'temporary',
      profileHeader,
      resume: sdkSessionOf(session),
      model: settings.modelId,
      serverUrl: backendConfig.baseUrl,
      sessionToken: token,
      accountId: workspace.services.auth.userId(),
    },
    runId,
    images: attachments.images,
    videoAttached: attachments.videoAttached,
    prompt: buildTurnPrompt(prompt, context.skills ?? [], eventsOf(session), typeof session.sdkSessionId === 'string', attachments.context),
    startup,
    perf,
    signal,
    prepareTurnContext: () =>
      answerTurnContext({
        runId,
        references,
        attachmentCount: (context.attachments ?? []).length,
        serverRoot: settings.aeServerRoot,
        onReads: options.onReferences,
      }),
    dispatch: {
      toolHistory: () => buildTurnState(eventsOf(workspace.conversation(sessionId) ?? session)).tools,
      registry: declared.registry,
      localRunId: runId,
      serverRoot: settings.aeServerRoot,
      backendConfig,
      projectFolder: () => projectFolder(workspace),
      planController: route === 'webview' ? planController : undefined,
      // The desktop tools' events pass the same reading as the harness stream's.
      sink: (event) => {
        const decoded = decodeConversationEvent(event);
        if (decoded) options.sink(decoded);
      },
    },
    onUiEvent: options.sink,
    onBackgroundEvent: (event) => workspace.applyBackgroundAgentEvent(sessionId, event),
    onNotificationEvent: (event, notificationRun) => workspace.applyNotificationEvent(sessionId, event, notificationRun),
    onHostState: (state) => {
      if (!('plan' in state)) return;
      hostPlan = state.plan;
      workspace.updateConversation(sessionId, (current) => ({ ...current, activePlan: state.plan }));
      workspace.save('debounced');
    },
    onSessionId: (sdkSessionId) => {
      workspace.updateConversation(sessionId, (current) => ({ ...current, sdkSessionId }));
      workspace.save('debounced');
    },
  });
  return { ...result, activePlan: hostPlan ?? planController.getPlan() };
}
