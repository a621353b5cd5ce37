// The workspace's side of Kiv-Server's conversation list: refreshing and merging it,
// sending renamed titles with their version, archiving and restoring, and reading the
// latest stored response of a conversation that exists only on the server.
import type { StoreApi } from 'zustand/vanilla';
import { command } from '../bridge/command';
import { failureText, KivBackendCommandError } from '../bridge/backendError';
import { hasDesktopHost } from '../bridge/host';
import { stampedFailureEvent } from '../engine/runFailure';
import { trackMethods } from '../bridge/settled';
import { currentAccountScope } from '../composer/pageAccount';
import { readArchived, writeArchived } from '../stores/archivedSessions';
import { withSessionRetry } from '../stores/backendConfig';
import type { ConversationSession } from '../stores/conversation';
import { isObject, type JsonObject } from '../stores/values';
import type { WorkspaceState } from '../contracts/workspaceState';
import { t } from '../texts/t';
import { workspaceHooks } from '../contracts/workspaceHooks';
import { isOwnConversation, localIdOf, mergeServerConversations, sameListing } from './serverMerge';

export const MAX_PAGES = 100;
export const ARCHIVE_RETRY_LIMIT = 20;
export const LATEST_RESPONSE_LOADS = 8;
export const PAGINATION_INCOMPLETE = 'Conversation pagination did not complete';

type Store = StoreApi<WorkspaceState>;

interface RunningRefresh {
  scope: string;
  full: boolean;
  promise: Promise<void>;
}

export interface ServerConversationsEnv {
  isQuickMode(): boolean;
  save(): void;
}

function scopeKey(store: Store): string | undefined {
  const scope = currentAccountScope();
  if (!scope.key || !scope.accessToken || scope.inTransition) return undefined;
  return JSON.stringify([scope.key, scope.accessToken, store.getState().settings.backendBaseUrl]);
}

function isTitleConflict(error: unknown, message: string): boolean {
  return message.includes('409') || message.includes('title_conflict') ||
    (error instanceof KivBackendCommandError && (error.status === 409 || error.code === 'title_conflict'));
}

interface PendingTitle {
  title: string;
  expectedVersion: number;
}

interface TitleSend extends PendingTitle {
  promise: Promise<void>;
}

export class ServerConversations {
  private running?: RunningRefresh;
  // The pending title each conversation is sending now: a second send of the same title and
  // version would meet a conflict once the first lands and mark a saved title as failed.
  private readonly titleSends = new Map<string, TitleSend>();

  constructor(private readonly store: Store, private readonly env: ServerConversationsEnv) {
    trackMethods(this, ['refresh', 'syncTitle', 'archiveOnServer', 'loadLatestResponse']);
  }

  private find(id: string): ConversationSession | undefined {
    return this.store.getState().sessions.find((conversation) => conversation.id === id);
  }

  private replace(next: ConversationSession): void {
    this.store.setState({ sessions: this.store.getState().sessions.map((conversation) => (conversation.id === next.id ? next : conversation)) });
  }

  private patch(request: JsonObject): Promise<unknown> {
    return withSessionRetry(this.store.getState().settings, (config) => command('backend_patch_conversation', { config, request }));
  }

  refresh(titlesOnly: boolean): Promise<void> {
    const { settings } = this.store.getState();
    if (this.env.isQuickMode() || !settings.backendEnabled) return Promise.resolve();
    const scope = scopeKey(this.store);
    if (!scope) return Promise.resolve();
    if (this.running && this.running.scope === scope) {
      if (!titlesOnly) this.running.full = true;
      return this.running.promise;
    }
    const run: RunningRefresh = { scope, full: !titlesOnly, promise: Promise.resolve() };
    run.promise = this.runRefresh(run).catch((error: unknown) => console.warn('Kiv: server conversations were not refreshed', error)).finally(() => {
      if (this.running === run) this.running = undefined;
    });
    this.running = run;
    return run.promise;
  }

  private async runRefresh(run: RunningRefresh): Promise<void> {
    const userId = currentAccountScope().account?.kivUserId;
    const stillCurrent = () => scopeKey(this.store) === run.scope;
    await this.retryUnsyncedArchives(userId);
    if (!stillCurrent()) return;
    const listed = await this.readList(stillCurrent);
    if (!listed || !stillCurrent()) return;
    const state = this.store.getState();
    const merged = mergeServerConversations(state.sessions, listed, {
      userId: currentAccountScope().key,
      archived: readArchived(userId),
      modelId: state.settings.modelId,
    });
    if (!run.full && sameListing(state.sessions, merged.sessions)) return;
    const shown = merged.sessions.find((conversation) => conversation.id === state.activeSessionId) ?? merged.sessions[0];
    this.store.setState({
      sessions: merged.sessions,
      ...(shown.id === state.activeSessionId ? {} : { activeSessionId: shown.id, state: workspaceHooks().turnStateOf(shown) }),
    });
    writeArchived(userId, merged.archived);
    this.env.save();
    if (run.full) {
      const waiting = merged.sessions
        .filter((conversation) => conversation.serverConversationId && conversation.historyLoaded !== false && !hasAssistantContent(conversation))
        .slice(0, LATEST_RESPONSE_LOADS);
      for (const conversation of waiting) await this.loadLatestResponse(conversation.id, false);
    }
    for (const conversation of this.store.getState().sessions) {
      if (conversation.pendingTitle && !conversation.titleConflict && conversation.serverConversationId) void this.syncTitle(conversation.id);
    }
  }

  private async retryUnsyncedArchives(userId: string | undefined): Promise<void> {
    const record = readArchived(userId);
    const unsynced = Object.entries(record.conversations).filter(([, entry]) => !entry.synced).slice(0, ARCHIVE_RETRY_LIMIT);
    for (const [backendId] of unsynced) {
      try {
        await this.patch({ id: backendId, status: 'archived' });
        const latest = readArchived(userId);
        if (latest.conversations[backendId]) {
          latest.conversations[backendId].synced = true;
          writeArchived(userId, latest);
        }
      } catch (error) {
        console.warn('Kiv: an archived conversation is not archived on the server yet', error);
      }
    }
  }

  private async readList(stillCurrent: () => boolean): Promise<unknown[] | undefined> {
    const seen = new Set<string>();
    const all: unknown[] = [];
    let cursor: string | undefined;
    for (let page = 1; page <= MAX_PAGES; page += 1) {
      const args: JsonObject = { page: true };
      if (cursor !== undefined) args.cursor = cursor;
      const reply = await withSessionRetry(this.store.getState().settings, (config) => command('backend_list_conversations', { config, ...args }));
      if (!stillCurrent()) return undefined;
      const body = isObject(reply) ? reply : {};
      if (Array.isArray(body.data)) all.push(...body.data);
      const next = typeof body.nextCursor === 'string' && body.nextCursor !== '' ? body.nextCursor : undefined;
      if (next === undefined) return all;
      if (seen.has(next) || page === MAX_PAGES) {
        console.warn(PAGINATION_INCOMPLETE);
        return undefined;
      }
      seen.add(next);
      cursor = next;
    }
    return undefined;
  }

  // Sends the pending title of a conversation with the version it was renamed from; while
  // that title is on its way, a second call joins the send.
  syncTitle(id: string): Promise<void> {
    const pending = this.find(id)?.pendingTitle as PendingTitle | undefined;
    if (!pending) return Promise.resolve();
    const sending = this.titleSends.get(id);
    if (sending && sending.title === pending.title && sending.expectedVersion === pending.expectedVersion) return sending.promise;
    const send: TitleSend = { title: pending.title, expectedVersion: pending.expectedVersion, promise: this.sendTitle(id) };
    this.titleSends.set(id, send);
    void send.promise.finally(() => {
      if (this.titleSends.get(id) === send) this.titleSends.delete(id);
    });
    return send.promise;
  }

  private async sendTitle(id: string): Promise<void> {
    const conversation = this.find(id);
    const pending = conversation?.pendingTitle as PendingTitle | undefined;
    const backendId = conversation?.serverConversationId as string | undefined;
    if (!conversation || !pending || !backendId || !this.store.getState().settings.backendEnabled || !hasDesktopHost()) return;
    const scope = scopeKey(this.store);
    if (!scope) return;
    try {
      const reply = await this.patch({ id: backendId, title: pending.title, titleSource: 'manual', expectedVersion: pending.expectedVersion });
      if (scopeKey(this.store) !== scope) return;
      const current = this.find(id);
      const stillPending = current?.pendingTitle as PendingTitle | undefined;
      if (!current || stillPending?.title !== pending.title) return;
      const next: ConversationSession = { ...current, backendTraceStatus: 'synced' };
      delete next.pendingTitle;
      delete next.backendTraceError;
      if (isObject(reply) && typeof reply.titleVersion === 'number') next.serverTitleVersion = reply.titleVersion;
      this.replace(next);
      this.env.save();
    } catch (error) {
      if (scopeKey(this.store) !== scope) return;
      const message = failureText(error);
      const current = this.find(id);
      if (current) {
        this.replace({ ...current, backendTraceStatus: 'failed', backendTraceError: message, updatedAt: new Date().toISOString() });
        this.env.save();
      }
      if (isTitleConflict(error, message)) void this.refresh(false);
    }
  }

  // Patches a conversation archived here to "archived" on the server; the failure text.
  async archiveOnServer(conversation: ConversationSession): Promise<string | undefined> {
    const backendId = conversation.serverConversationId as string | undefined;
    if (!backendId) return undefined;
    try {
      await this.patch({ id: backendId, status: 'archived' });
      return undefined;
    } catch (error) {
      return failureText(error);
    }
  }

  restore(record: JsonObject): void {
    const scope = currentAccountScope();
    if (record.status === 'archived' || typeof record.id !== 'string' || !isOwnConversation(record, scope.key)) return;
    const userId = scope.account?.kivUserId;
    const archived = readArchived(userId);
    delete archived.conversations[record.id];
    const local = this.store.getState().sessions.find((conversation) => conversation.serverConversationId === record.id);
    delete archived.sessions[localIdOf(record)];
    if (local) delete archived.sessions[local.id];
    for (const [id, entry] of Object.entries(archived.conversations)) if (entry.sessionId === localIdOf(record)) delete archived.conversations[id];
    const state = this.store.getState();
    const merged = mergeServerConversations(state.sessions, [record], { userId: scope.key, archived, modelId: state.settings.modelId });
    writeArchived(userId, merged.archived);
    this.store.setState({ sessions: merged.sessions });
    this.env.save();
  }

  // Reads the newest stored response of a server conversation into its events.
  async loadLatestResponse(id: string, reportFailure: boolean): Promise<void> {
    const conversation = this.find(id);
    const backendId = conversation?.serverConversationId as string | undefined;
    if (!conversation || !backendId) return;
    const settings = this.store.getState().settings;
    try {
      const listed = await withSessionRetry(settings, (config) =>
        command('backend_list_conversation_responses', { config, conversationId: backendId }));
      const latest = newestResponse(listed);
      if (!latest) return;
      const response = await withSessionRetry(settings, (config) => command('backend_get_response', { config, responseId: latest }));
      const events = workspaceHooks().serverEventsToConversationEvents(isObject(response) ? response : {});
      const current = this.find(id);
      if (!current || events.length === 0 || current.events.length > 0) return;
      this.replace({ ...current, events, serverResponseId: latest });
      this.env.save();
    } catch (error) {
      console.warn('Kiv: the latest server response was not loaded', error);
      if (!reportFailure) return;
      const current = this.find(id);
      if (!current) return;
      const now = new Date().toISOString();
      const failure = stampedFailureEvent(
        { title: t('errors.conversationLoad.title'), message: failureText(error), recoveryActions: ['Refresh server conversations', 'Open Settings'] },
        now,
      );
      this.replace({ ...current, events: [...current.events, failure] });
      this.env.save();
    }
  }
}

function hasAssistantContent(conversation: ConversationSession): boolean {
  return conversation.events.some((event) => isObject(event) && (event.type === 'conversation.message.delta' || (event.type === 'conversation.message' && event.role === 'assistant')));
}

// The id of the newest response in a response list reply.
function newestResponse(reply: unknown): string | undefined {
  const items = (isObject(reply) && Array.isArray(reply.data) ? reply.data : Array.isArray(reply) ? reply : []).filter(isObject);
  let best: JsonObject | undefined;
  for (const item of items) {
    if (typeof item.id !== 'string') continue;
    if (!best || Date.parse(String(item.createdAt ?? '')) > Date.parse(String(best.createdAt ?? ''))) best = item;
  }
  return best?.id as string | undefined;
}
