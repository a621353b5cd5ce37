// What the workspace asks of the conversation engine, the composer, the Quick window and
// onboarding. Each of those parts installs its own functions at start-up; until then the
// workspace runs with the inert defaults below (no run starts, nothing re-attaches, so a
// stored running conversation is marked interrupted).
import type { ConversationSession } from '../stores/conversation';
import type { JsonObject } from '../stores/values';
import { emptyTurnState, type ConversationEvent, type TurnState } from '../stores/conversationEvents';

export interface RunTaskRequest {
  prompt?: string;
  recovery?: boolean;
  continuePlan?: boolean;
  [other: string]: unknown;
}

export interface WorkspaceHooks {
  // Starts a turn of the shown conversation.
  runTask(request: RunTaskRequest): Promise<void>;
  // Cancels the running turn of the shown conversation.
  cancelRun(): Promise<void>;
  // Ends every running run (the account changed).
  abortAllRuns(): void;
  closeHarnessSession(conversationId: string): Promise<void>;
  closeAllHarnessSessions(): Promise<void>;
  // Re-attaches to live harness sessions of stored running conversations; answers the ids
  // of the conversations that were re-attached.
  reattachRunningConversations(conversations: readonly ConversationSession[]): Promise<ReadonlySet<string>>;
  // Whether queued composer messages may be sent now.
  setQueueDrainAllowed(allowed: boolean): void;
  // Writes pending composer drafts to local storage at once.
  flushComposerWrites(): void;
  // The turn state of a conversation derived from its events.
  turnStateOf(conversation: ConversationSession): TurnState;
  // Conversation events made from the events of one stored server response.
  serverEventsToConversationEvents(response: JsonObject): ConversationEvent[];
  // Quick window: tells the main window about a conversation this window saved.
  announceQuickConversation(conversation: ConversationSession, phase: 'saved' | 'completed'): void;
  // Main window: a conversation the Quick window announced.
  refreshQuickKivSession(payload: unknown): Promise<void>;
  // Registers the Quick window's global shortcut; answers the unregistration.
  registerQuickShortcut(shortcut: string): () => void;
  // Opens the After Effects setup onboarding when a new account asked for it.
  consumePendingAeSetupOnboarding(accountKey: string): void;
  // A collaborator's result was seen.
  markSeen(conversationId: string, agentId?: string): void;
  // Opens the composer's file chooser.
  openAttachmentPicker(): void;
  // The user scrolled the conversation: stop following the newest content.
  stopFollowingNewest(): void;
}

const defaults: WorkspaceHooks = {
  runTask: async () => {},
  cancelRun: async () => {},
  abortAllRuns: () => {},
  closeHarnessSession: async () => {},
  closeAllHarnessSessions: async () => {},
  reattachRunningConversations: async () => new Set<string>(),
  setQueueDrainAllowed: () => {},
  flushComposerWrites: () => {},
  turnStateOf: () => emptyTurnState(),
  serverEventsToConversationEvents: () => [],
  announceQuickConversation: () => {},
  refreshQuickKivSession: async () => {},
  registerQuickShortcut: () => () => {},
  consumePendingAeSetupOnboarding: () => {},
  markSeen: () => {},
  openAttachmentPicker: () => {},
  stopFollowingNewest: () => {},
};

let hooks: WorkspaceHooks = { ...defaults };

export function workspaceHooks(): WorkspaceHooks {
  return hooks;
}

export function installWorkspaceHooks(partial: Partial<WorkspaceHooks>): void {
  hooks = { ...hooks, ...partial };
}

export function resetWorkspaceHooks(): void {
  hooks = { ...defaults };
}
