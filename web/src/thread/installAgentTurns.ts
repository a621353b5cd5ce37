// Puts the conversation engine behind the workspace: its hooks for cancel, close and
// re-attach, session selection when the shown conversation changes, and the harness
// warm-up when After Effects connects.
import type { ConversationSession } from '../stores/conversation';
import type { JsonObject } from '../stores/values';
import { workspaceStore } from '../contracts/workspaceStore';
import { followUpActionFor, recoveryActionFor } from './recoveryActions';
import { installThreadHandlers } from './threadHandlers';
import { installWorkspaceHooks } from '../contracts/workspaceHooks';
import type { ConversationEvent } from '../engine/conversationEvents';
import { conversationEventKey } from '../engine/eventMerge';
import { closeAllHarnessSessions, closeHarnessSession, selectHarnessSession, warmUpHarness } from '../engine/harnessSessions';
import { restoreHarnessSession } from '../engine/sessionRestore';
import { installTurnPipeline, turnPipeline, turnServices } from '../engine/turnPipeline';

// The events of the conversation's last run, from its last user message on.
function lastRunEvents(events: readonly ConversationEvent[]): ConversationEvent[] {
  let start = 0;
  events.forEach((item, index) => {
    if (item.type === 'conversation.message' && item.role === 'user' && item.steer !== true) start = index;
  });
  return events.slice(start);
}

// A re-attached session replays what the core kept of the turn; what the conversation
// already holds is skipped once per copy, the rest is appended.
function restoreSink(conversationId: string): (event: ConversationEvent) => void {
  const store = workspaceStore();
  const session = store.getState().sessions.find((item) => item.id === conversationId);
  const held = new Map<string, number>();
  for (const event of lastRunEvents(session?.events ?? [])) {
    const key = conversationEventKey(event);
    held.set(key, (held.get(key) ?? 0) + 1);
  }
  return (event) => {
    const key = conversationEventKey(event);
    const count = held.get(key) ?? 0;
    if (count > 0) {
      held.set(key, count - 1);
      return;
    }
    store.setState((state) => ({
      sessions: state.sessions.map((item) => (item.id === conversationId ? { ...item, events: [...item.events, event] } : item)),
    }));
    store.getState().saveWorkspaceSoon();
  };
}

async function reattach(conversations: readonly ConversationSession[]): Promise<ReadonlySet<string>> {
  const attached = new Set<string>();
  for (const conversation of conversations) {
    if (conversation.status !== 'running') continue;
    const onHostState = (state: JsonObject) => {
      if (!('plan' in state)) return;
      workspaceStore().setState((current) => ({
        sessions: current.sessions.map((item) => (item.id === conversation.id ? { ...item, activePlan: state.plan } : item)),
      }));
    };
    try {
      const snapshot = await restoreHarnessSession(turnServices(), conversation.id, restoreSink(conversation.id), onHostState, {
        serve: { sink: restoreSink(conversation.id) as (event: JsonObject) => void },
      });
      if (snapshot) attached.add(conversation.id);
    } catch (error) {
      // Not re-attached: the workspace marks the conversation interrupted.
      console.warn('Kiv: re-attaching the harness session failed', error instanceof Error ? error.message : error);
    }
  }
  return attached;
}

let installed = false;

export function installAgentTurns(): void {
  if (installed) return;
  installed = true;
  const store = workspaceStore();
  const pipeline = installTurnPipeline(store);
  installWorkspaceHooks({
    cancelRun: () => pipeline.cancelRun(),
    abortAllRuns: () => pipeline.abortAllRuns(),
    closeHarnessSession: (conversationId) => closeHarnessSession(pipeline.services, conversationId),
    closeAllHarnessSessions: () => closeAllHarnessSessions(pipeline.services),
    reattachRunningConversations: reattach,
    // A prompt from the thread (a recovery, a delivered file's action) runs as a new turn.
    runTask: (request) => pipeline.startRun(request.prompt ?? '', { continuePlan: request.continuePlan }),
  });
  installThreadHandlers({
    onAnswer: (requestId, answer) => pipeline.resolveUserInput(requestId, answer),
    onSuggestion: (text) => store.getState().setComposerDraft(text),
    onRecovery: (label, prompt) => void store.getState().performWorkspaceAction(recoveryActionFor(label, prompt)),
    onFollowUp: (label) => void store.getState().performWorkspaceAction(followUpActionFor(label)),
    onRunPrompt: (prompt) => store.getState().runTask({ prompt }),
    onStopAllBackground: () => pipeline.stopAllBackgroundAgents(),
    onMarkSeen: (conversationId, agentId) => pipeline.markSeen(conversationId, agentId),
  });
  store.subscribe((state, previous) => {
    if (state.activeSessionId && state.activeSessionId !== previous.activeSessionId) void selectHarnessSession(pipeline.services, state.activeSessionId);
    if (state.runtimeStatus.aeConnection === 'connected' && previous.runtimeStatus.aeConnection !== 'connected') void warmUpHarness();
  });
}

// What the end-to-end tests drive on the development host, as the composer's send does.
export function turnDevHandle() {
  const pipeline = turnPipeline();
  return {
    startRun: pipeline.startRun.bind(pipeline),
    cancelRun: pipeline.cancelRun.bind(pipeline),
    recoverySend: pipeline.recoverySend.bind(pipeline),
    resolveUserInput: pipeline.resolveUserInput.bind(pipeline),
    stopAllBackgroundAgents: pipeline.stopAllBackgroundAgents.bind(pipeline),
  };
}
