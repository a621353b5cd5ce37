// The workspace store's list actions: new, select, rename and title conflicts.
import type { StoreApi } from 'zustand/vanilla';
import { swapComposer } from '../composer/composerSwap';
import type { ConversationPersistence } from '../composer/conversationPersistence';
import { currentAccountScope } from '../composer/pageAccount';
import { newConversation, type ConversationSession } from '../stores/conversation';
import type { JsonObject } from '../stores/values';
import type { ConversationListSlice, TitleChoice, WorkspaceState } from '../contracts/workspaceState';
import type { ServerConversations } from './serverConversations';
import { workspaceHooks } from '../contracts/workspaceHooks';

type Store = StoreApi<WorkspaceState>;

// Runs of white space become one blank; the ends are trimmed.
export function collapseTitle(title: string): string {
  return title.replace(/\s+/g, ' ').trim();
}

// The conversation after a rename to `title`, or undefined when nothing changes.
export function renamedConversation(conversation: ConversationSession, title: string, marksUnsynced: boolean, now: string): ConversationSession | undefined {
  const collapsed = collapseTitle(title);
  if (collapsed === '') return undefined;
  const pending = conversation.pendingTitle as { expectedVersion: number } | undefined;
  const next: ConversationSession = {
    ...conversation,
    title: collapsed,
    titleSource: 'manual',
    pendingTitle: { title: collapsed, expectedVersion: pending?.expectedVersion ?? (conversation.serverTitleVersion as number | undefined) ?? 0 },
    updatedAt: now,
  };
  if (marksUnsynced && !conversation.serverConversationId) next.backendTraceStatus = 'failed';
  return next;
}

// The conversation after choosing a side of its title conflict, or undefined without one.
export function resolvedConflict(conversation: ConversationSession, choice: TitleChoice): ConversationSession | undefined {
  const conflict = conversation.titleConflict as { title: string; version: number } | undefined;
  if (!conflict) return undefined;
  const next: ConversationSession = { ...conversation, serverTitleVersion: conflict.version, titleSource: 'manual' };
  delete next.titleConflict;
  delete next.backendTraceError;
  if (choice === 'server') {
    next.title = conflict.title;
    next.backendTraceStatus = 'synced';
    delete next.pendingTitle;
  } else {
    next.pendingTitle = { title: conversation.title, expectedVersion: conflict.version };
  }
  return next;
}

export function conversationListActions(store: Store, persistence: ConversationPersistence, server: ServerConversations): ConversationListSlice {
  let selection = 0;
  const find = (id: string) => store.getState().sessions.find((conversation) => conversation.id === id);
  const replace = (next: ConversationSession) =>
    store.setState({ sessions: store.getState().sessions.map((conversation) => (conversation.id === next.id ? next : conversation)) });

  const show = (id: string) => {
    persistence.flushSoon();
    const state = store.getState();
    const target = find(id);
    if (!target) return;
    store.setState({
      activeSessionId: id,
      state: workspaceHooks().turnStateOf(target),
      pendingRun: target.pendingRun as JsonObject | undefined,
      ...swapComposer(state, state.activeSessionId, id),
      isReferencePanelOpen: false,
      isSkillPanelOpen: false,
    });
    void persistence.saveWorkspace();
    if (target.serverConversationId && target.events.length === 0 && target.historyLoaded !== false) void server.loadLatestResponse(id, true);
  };

  const actions: ConversationListSlice = {
    createSession() {
      const state = store.getState();
      const fresh = newConversation(state.settings.modelId || state.defaultModelId, state.sessions);
      persistence.noteCreatedHere(fresh.id);
      const composer = swapComposer(state, state.activeSessionId, fresh.id);
      store.setState({
        sessions: [fresh, ...state.sessions],
        activeSessionId: fresh.id,
        state: {},
        pendingRun: undefined,
        ...composer,
      });
      void persistence.saveWorkspace();
    },

    async selectSession(id) {
      const entry = find(id);
      if (!entry) return;
      selection += 1;
      const mine = selection;
      if (entry.historyLoaded === false) {
        const loaded = await persistence.loadConversationHistory(id);
        if (!loaded || mine !== selection) return;
      }
      show(id);
    },

    async renameSession(id, title) {
      if (persistence.isReadOnlyHere(id)) return;
      const entry = find(id);
      if (!entry) return;
      if (entry.historyLoaded === false && !(await persistence.loadConversationHistory(id))) return;
      const current = find(id);
      if (!current) return;
      const scope = currentAccountScope();
      const marksUnsynced = store.getState().settings.backendEnabled && scope.key !== '' && scope.accessToken !== undefined;
      const next = renamedConversation(current, title, marksUnsynced, new Date().toISOString());
      if (!next) return;
      replace(next);
      void persistence.saveWorkspace();
      await server.syncTitle(id);
    },

    renameActiveSession(title) {
      return actions.renameSession(store.getState().activeSessionId, title);
    },

    resolveTitleConflict(id, choice) {
      const current = find(id);
      const next = current ? resolvedConflict(current, choice) : undefined;
      if (!next) return;
      replace(next);
      void persistence.saveWorkspace();
      if (choice === 'local') void server.syncTitle(id);
    },

    setSearchQuery(query) {
      store.setState({ searchQuery: query });
    },
  };
  return actions;
}
