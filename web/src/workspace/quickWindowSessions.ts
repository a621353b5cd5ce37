// The Quick window's side of the hand-over: it starts a task as a new conversation, saves
// only what it created, and announces each such conversation to the main window after its
// first save, when its task ended, and when the user asks to continue in the main window.
import type { StoreApi } from 'zustand/vanilla';
import { newConversation, type ConversationSession } from '../stores/conversation';
import type { WorkspaceState } from '../contracts/workspaceState';
import type { QuickAnnouncement } from './quickSessionRefresh';
import { TEMPORARY_TITLE_SOURCE, temporaryTitle } from '../engine/temporaryTitle';

export interface QuickWindowPorts {
  store: StoreApi<WorkspaceState>;
  accountKey(): string;
  generation(): number;
  // Sends an announcement over the bus to every window.
  emit(announcement: QuickAnnouncement): Promise<void>;
  // Runs the task of the shown conversation with the prompt.
  run(prompt: string, conversationId: string): Promise<void>;
  // Whether the saved version of the conversation is the one listed now.
  isSavedAsListed(id: string): boolean;
  // The next turn of the event loop.
  defer(step: () => void): void;
}

export class QuickWindowSessions {
  private readonly created = new Set<string>();
  private readonly announced = new Set<string>();
  private readonly announcing = new Set<string>();
  private readonly ended = new Set<string>();

  constructor(private readonly ports: QuickWindowPorts) {}

  private state(): WorkspaceState {
    return this.ports.store.getState();
  }

  hasEnded(id: string): boolean {
    return this.ended.has(id);
  }

  // Sends an announcement, trying twice; it is dropped silently once the page hydrated
  // again or the account changed. Answers whether it was sent.
  async announce(announcement: QuickAnnouncement): Promise<boolean> {
    const generation = this.ports.generation();
    for (let attempt = 1; attempt <= 2; attempt += 1) {
      if (this.ports.generation() !== generation || this.ports.accountKey() !== announcement.accountId) return false;
      try {
        await this.ports.emit(announcement);
        return true;
      } catch (error) {
        if (attempt === 2) console.warn('Failed to announce Quick Kiv conversation', error);
      }
    }
    return false;
  }

  startQuickKivTask(prompt: string, model: string): string | undefined {
    const text = prompt.trim();
    const state = this.state();
    if (text === '' || state.isRunning) return undefined;
    const modelId = state.availableModels.includes(model) ? model : state.defaultModelId;
    const conversation: ConversationSession = { ...newConversation(modelId, state.sessions, temporaryTitle(text)), titleSource: TEMPORARY_TITLE_SOURCE };
    this.created.add(conversation.id);
    state.noteCreatedHere(conversation.id);
    this.ports.store.setState({
      sessions: [conversation, ...state.sessions],
      activeSessionId: conversation.id,
      state: {},
      draft: text,
      pendingRun: undefined,
    });
    void this.state().saveWorkspace();
    this.ports.defer(() => void this.runTask(conversation.id, text));
    return conversation.id;
  }

  private async settleSaves(): Promise<void> {
    this.state().flushWorkspaceSave();
    await this.state().whenSaved();
  }

  private async runTask(id: string, prompt: string): Promise<void> {
    const generation = this.ports.generation();
    const account = this.ports.accountKey();
    await this.settleSaves();
    if (this.ports.generation() !== generation || this.ports.accountKey() !== account || this.state().activeSessionId !== id) return;
    try {
      await this.ports.run(prompt, id);
    } catch (error) {
      console.warn('Quick Kiv task failed', error);
    }
    await this.settleSaves();
    if (this.ports.generation() !== generation || this.ports.accountKey() !== account) return;
    this.ended.add(id);
    await this.announce({ sessionId: id, accountId: account, completed: true, persisted: this.isPersisted(id) });
  }

  private isPersisted(id: string): boolean {
    return !(id in this.state().conversationSaveErrors) && this.ports.isSavedAsListed(id);
  }

  // After each successful save of a conversation created here (recovery copies are not).
  onSaved(conversation: ConversationSession): void {
    const id = conversation.id;
    if (!this.created.has(id)) return;
    const accountId = this.ports.accountKey();
    if (!this.ended.has(id)) {
      if (this.announced.has(id) || this.announcing.has(id)) return;
      this.announcing.add(id);
      void this.announce({ sessionId: id, accountId }).then((sent) => {
        this.announcing.delete(id);
        if (sent) this.announced.add(id);
      });
      return;
    }
    const listed = this.state().sessions.find((item) => item.id === id);
    if (listed === conversation && conversation.status !== 'running') void this.announce({ sessionId: id, accountId, completed: true, persisted: true });
  }

  // The user continues in the main window: once every save settled, the main window is
  // told to show the conversation.
  async handoffQuickKivSession(id: string): Promise<void> {
    const generation = this.ports.generation();
    const accountId = this.ports.accountKey();
    await this.settleSaves();
    if (this.ports.generation() !== generation || this.ports.accountKey() !== accountId) return;
    if (!this.state().sessions.some((item) => item.id === id) || !this.isPersisted(id)) return;
    await this.announce({ sessionId: id, accountId, handoff: true, completed: this.ended.has(id) });
  }
}
