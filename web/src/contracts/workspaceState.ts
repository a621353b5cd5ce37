// The workspace store's state, as slices: each slice's fields and actions, and the records
// they hold. Only types live here; each slice's actions live with their feature and
// `workspace/assembleWorkspaceStore.ts` assembles the store from them.
import type { StoreApi } from 'zustand/vanilla';
import type { ComposerDraft, SkillToken } from '../stores/composerDraft';
import type { AeReference } from '../stores/composerRecords';
import type { ConversationSession } from '../stores/conversation';
import type { TurnState } from '../stores/conversationEvents';
import type { ModelCatalogEntry } from '../stores/modelId';
import type { WorkspaceSettings } from '../stores/settings';
import type { AeSetupOnboarding } from '../stores/onboardingRecord';
import type { JsonObject } from '../stores/values';
import type { RunTaskRequest } from './workspaceHooks';
import type { SettingsTab } from './workspaceSlots';

export type RefreshStatus = 'idle' | 'loading' | 'ready' | 'error';

export interface StatusLine {
  status: RefreshStatus;
  message: string;
}

// Whether After Effects runs and its panel is connected, with the facts the core reported.
export interface RuntimeStatus {
  aeConnection: 'checking' | 'connected' | 'disconnected' | string;
  label: string;
  [other: string]: unknown;
}

// A conversation as the native conversation store lists and loads it.
import type { StoredConversation } from '../bridge/commands/conversationStore';
export type { ListedConversation, StoredConversation } from '../bridge/commands/conversationStore';

export interface HydrateOptions {
  readOnlyRunning?: boolean;
  force?: boolean;
  preferredActiveSessionId?: string;
}

export type ExportResult = { path?: string; cancelled?: boolean };

// What the "@" panel shows of the After Effects project.
export interface ReferenceSnapshot {
  projectName: string | null;
  activeCompName: string | null;
  selectedCompName: string | null;
  status: string;
  source: string;
  comps: { id: string; itemId?: number; name: string }[];
  layers: { id: string; index: number; name: string; type?: string }[];
  footage: { itemId: number; name: string }[];
}

// The comp an "@t" time entry is read against.
export interface TimeComp {
  id: number;
  name: string;
  frameRate: number;
}

// An enabled skill as the SlashMenu and the SkillPanel offer it.
export interface ComposerSkill {
  name: string;
  source: string;
  displayName: string;
  description: string;
  category: string;
  cover: string | null;
}

// What a follow-up or recovery button of the conversation view asks the workspace to do.
export type WorkspaceAction =
  | { kind: 'openSettings'; tab: SettingsTab }
  | { kind: 'refreshRuntimeStatus' }
  | { kind: 'refreshServerConversations' }
  | { kind: 'setDraft'; text: string }
  | { kind: 'setDraftText'; textKey: string }
  | { kind: 'retry'; prompt: string }
  | { kind: 'openAttachmentPicker' }
  | { kind: 'continueFromCurrent'; prompt: string; failure?: JsonObject; subagents?: JsonObject[] };

// The commands the runtime status reads (tests answer them directly).
export interface RuntimeStatusCommands {
  appStatus(): Promise<unknown>;
  runtimeStatus(healthOnly: boolean): Promise<unknown>;
}

export interface PollingEnvironment {
  visibleAndFocused(): boolean;
  // Calls back on focus, blur and visibility changes; answers the unsubscription.
  onChange(handler: () => void): () => void;
}

// The document: the conversations, the running turn, and how their saves went.
export interface DocumentSlice {
  hydrated: boolean;
  hydratedAccountId?: string;
  workspacePersistenceError?: string;
  conversationSaveErrors: Record<string, string>;
  archiveSaveErrors: Record<string, string>;
  workspaceSaveError?: string;
  recoveryCopies: string[];
  // The conversations the Quick window runs: this window must not change them.
  readOnlySessionIds: string[];
  sessions: ConversationSession[];
  activeSessionId: string;
  // The shown conversation's turn state; empty until a conversation is shown.
  state: Partial<TurnState>;
  pendingRun?: Record<string, unknown>;
  isRunning: boolean;
  activeRunId?: string;
  activeRunPrompt?: string;

  // Saves the workspace state and every changed conversation (the composer given, else
  // the current one).
  saveWorkspace(composer?: ComposerDraft): Promise<void>;
  // The same save, 1 s after the last call.
  saveWorkspaceSoon(): void;
  // Runs a pending delayed save now.
  flushWorkspaceSave(): void;
  // Resolves when every running save has settled.
  whenSaved(): Promise<void>;
  saveConversation(conversation: ConversationSession): Promise<void>;
  loadConversationHistory(id: string): Promise<boolean>;
  hydrate(options?: HydrateOptions): Promise<void>;
  retryConversationSave(id: string): Promise<void>;
  retryWorkspaceSave(): Promise<void>;
  archiveSession(id: string): Promise<void>;
  deleteSession(id: string): Promise<void>;
  exportSession(id: string): Promise<ExportResult | undefined>;
  // A conversation the Quick window runs is read-only in this window.
  isConversationReadOnly(id: string): boolean;
  setConversationReadOnly(id: string, readOnly: boolean): void;
  // Whether the conversation as listed now is the version last saved.
  isConversationSavedAsListed(id: string): boolean;
  // Counts the hydrations: a result read under an older one is dropped.
  hydrationGeneration(): number;
  // A conversation another window stored, recorded as this window's last saved version.
  adoptStoredConversation(stored: StoredConversation): ConversationSession | undefined;
  // Remembers a conversation this window created (the Quick window saves only those).
  noteCreatedHere(id: string): void;
  runTask(request: RunTaskRequest): Promise<void>;
  cancelRun(): Promise<void>;
  setSessionModel(modelId: string): void;
}

// The window's own controls: the search, the settings dialog and the settings it edits.
export interface WindowUiSlice {
  searchQuery: string;
  isSettingsOpen: boolean;
  settingsTab: SettingsTab;
  settings: WorkspaceSettings;
  aeSetupOnboarding?: AeSetupOnboarding;

  // Carries out what a follow-up or recovery button of the conversation view asks for.
  performWorkspaceAction(action: WorkspaceAction): Promise<void>;
  updateSettings(partial: Partial<WorkspaceSettings>): void;
  // Opens the settings dialog at a tab (the current one when none is given) or closes it.
  setSettingsOpen(open: boolean, tab?: SettingsTab): void;
}

// What the window keeps of the server: the model catalogue and the remote configuration.
export interface RemoteCachesSlice {
  availableModels: string[];
  defaultModelId: string;
  modelCatalogEntries: Record<string, ModelCatalogEntry>;
  modelCatalogStatus: StatusLine;
  modelCatalogRefreshedAt?: number;
  remoteAppConfig?: Record<string, unknown>;
  remoteAppConfigStatus: StatusLine;

  // The refreshes that follow each hydration.
  afterHydration(quickMode: boolean): void;
  refreshServerConversations(options?: { titlesOnly?: boolean }): Promise<void>;
  restoreServerConversation(record: JsonObject): void;
}

export interface ComposerActions {
  setDraft(text: string): void;
  // Adds a text after the draft, separated by an empty line.
  appendDraft(text: string): void;
  setComposerTokens(references: AeReference[], skills: SkillToken[]): void;
  // What the editor reports after an edit: its chips, then its text.
  setComposerContent(text: string, references: AeReference[], skills: SkillToken[]): void;
  insertSkill(skill: ComposerSkill): void;
  toggleSkillPanel(): void;
  setSkillPanelOpen(open: boolean): void;
  refreshComposerSkills(options?: { maxAgeMs?: number }): Promise<void>;
}

export interface ReferenceActions {
  toggleReferencePanel(): void;
  setReferencePanelOpen(open: boolean): void;
  refreshReferences(): Promise<void>;
  selectReferenceComp(compName: string): Promise<void>;
  insertReference(reference: unknown): void;
  removeReference(id: string): void;
  // Puts a changed record in place of the selected reference with that id, in the list and
  // at its occurrence in the draft.
  replaceReference(id: string, next: unknown): void;
  refreshLiveContext(force?: boolean): Promise<AeReference[]>;
}

// The composer: the draft, its tokens and attachments, the "@" panel and the skill panel.
export interface ComposerSlice extends ComposerDraft, ComposerActions, ReferenceActions {
  composerDrafts: Record<string, ComposerDraft>;
  isReferencePanelOpen: boolean;
  isReferenceLoading: boolean;
  isReferenceLayerLoading: boolean;
  referenceSnapshot?: ReferenceSnapshot;
  referenceStatus?: string;
  liveReferences: AeReference[];
  referenceTimeComp?: TimeComp;
  liveContextRequestedAt?: number;
  isSkillPanelOpen: boolean;
  composerSkills: ComposerSkill[];
  // Unix ms of the last skill list load.
  composerSkillsLoadedAt?: number;

  // Puts a text into the composer (follow-ups never send a turn by themselves).
  setComposerDraft(text: string): void;
}

export type TitleChoice = 'local' | 'server';

// The conversation list: new, select, rename, title conflicts and the search.
export interface ConversationListSlice {
  createSession(): void;
  selectSession(id: string): Promise<void>;
  renameSession(id: string, title: string): Promise<void>;
  renameActiveSession(title: string): Promise<void>;
  resolveTitleConflict(id: string, choice: TitleChoice): void;
  setSearchQuery(query: string): void;
}

// After Effects' status, refreshed on demand and polled while the window is in view.
export interface RuntimeStatusSlice {
  runtimeStatus: RuntimeStatus;

  refreshRuntimeStatus(options?: { healthOnly?: boolean }): Promise<void>;
  // Polls the runtime status until the answered function is called.
  startRuntimeStatusPolling(environment: PollingEnvironment): () => void;
}

export type WorkspaceState = DocumentSlice & WindowUiSlice & RemoteCachesSlice & ComposerSlice & ConversationListSlice & RuntimeStatusSlice;

export type WorkspaceStore = StoreApi<WorkspaceState>;

export interface WorkspaceStoreOptions {
  // Whether this copy of the page may write the settings (the Quick window never does).
  writesSettings: boolean;
  // The commands the runtime status reads (tests answer them directly).
  runtimeStatusCommands?: RuntimeStatusCommands;
}

type Actions<T> = { [K in keyof T as T[K] extends (...args: never[]) => unknown ? K : never]: T[K] };
export type InitialWorkspaceState = Omit<WorkspaceState, keyof Actions<WorkspaceState>>;
