// Keeps the page's conversations and workspace state in the native conversation store:
// hydration, saves with revisions, stale-write resolution through recovery copies, the
// read-only safety mode, archiving and the flush before the window closes. This object is
// the one the workspace talks to; the work is done by its parts: the conversation saver,
// the workspace-state saver, the hydrator and the archiver, over one shared state.
import { trackMethods } from '../bridge/settled';
import type { ComposerDraft } from '../stores/composerDraft';
import { normaliseConversation, type ConversationSession } from '../stores/conversation';
import type { ExportResult, HydrateOptions } from '../contracts/workspaceState';
import { ConversationArchiver, type ServerArchive } from './conversationArchiver';
import { ConversationHydrator } from './conversationHydrator';
import { ConversationSaver } from './conversationSaver';
import { PersistenceState, type PersistenceCalls, type Store } from './persistenceState';
import type { StoredConversation } from './storeCommands';
import { WorkspaceStateSaver } from './workspaceStateSaver';

export { INVALID_STORED_CONVERSATION, markInterrupted } from './conversationHydrator';
export { SAVE_DEBOUNCE_MS } from './workspaceStateSaver';
export type { ServerArchive } from './conversationArchiver';
export type { ExportResult, HydrateOptions } from '../contracts/workspaceState';

export class ConversationPersistence implements PersistenceCalls {
  private readonly shared: PersistenceState;
  private readonly saver: ConversationSaver;
  private readonly workspace: WorkspaceStateSaver;
  private readonly hydrator: ConversationHydrator;
  private readonly archiver: ConversationArchiver;

  constructor(store: Store, writesSettings: boolean, serverArchive: ServerArchive = async () => undefined) {
    this.shared = new PersistenceState(store);
    this.saver = new ConversationSaver(this.shared, this);
    this.workspace = new WorkspaceStateSaver(this.shared, this, writesSettings);
    this.hydrator = new ConversationHydrator(this.shared, this, this.workspace);
    this.archiver = new ConversationArchiver(this.shared, this, serverArchive);
    trackMethods(this, ['saveWorkspace', 'saveConversation', 'loadConversationHistory', 'hydrate', 'archiveSession', 'retryConversationSave', 'retryWorkspaceSave']);
  }

  isQuickMode(): boolean {
    return this.shared.quickMode;
  }

  isReadOnlyHere(id: string): boolean {
    return this.shared.readOnlyHere.has(id);
  }

  setReadOnlyHere(id: string, readOnly: boolean): void {
    this.shared.setReadOnlyHere(id, readOnly);
  }

  isSavedAsListed(id: string): boolean {
    const saved = this.shared.books.get(id)?.savedObject;
    return saved !== undefined && saved === this.shared.find(id);
  }

  hydrationGeneration(): number {
    return this.shared.generation;
  }

  // A conversation another window stored, taken as this window's last saved version of
  // it; undefined when the stored form is not a conversation.
  adoptStored(stored: StoredConversation): ConversationSession | undefined {
    const loaded = normaliseConversation({ ...stored.meta, events: stored.events }, this.shared.store.getState().settings.modelId);
    if (!loaded) return undefined;
    const book = this.shared.book(loaded.id);
    book.revision = stored.revision;
    book.storedEvents = stored.events;
    book.savedObject = loaded;
    return loaded;
  }

  noteCreatedHere(id: string): void {
    this.shared.createdHere.add(id);
  }

  // Every running save of this hydration, settled.
  async whenSaved(): Promise<void> {
    await Promise.allSettled([this.workspace.whenSaved(), ...[...this.shared.books.values()].map((book) => book.chain)]);
  }

  saveSoon(): void {
    this.workspace.saveSoon();
  }

  flushSoon(): void {
    this.workspace.flushSoon();
  }

  saveWorkspace(composer?: ComposerDraft): Promise<void> {
    return this.workspace.saveWorkspace(composer);
  }

  retryWorkspaceSave(): Promise<void> {
    return this.workspace.retryWorkspaceSave();
  }

  saveConversation(conversation: ConversationSession): Promise<void> {
    return this.saver.saveConversation(conversation);
  }

  retryConversationSave(id: string): Promise<void> {
    if (this.shared.books.get(id)?.archiveFailed) return this.archiveSession(id);
    const conversation = this.shared.find(id);
    return conversation ? this.saveConversation(conversation) : Promise.resolve();
  }

  loadConversationHistory(id: string): Promise<boolean> {
    return this.hydrator.loadConversationHistory(id);
  }

  prepareClose(): Promise<void> {
    return this.hydrator.prepareClose();
  }

  hydrate(options: HydrateOptions = {}): Promise<void> {
    return this.hydrator.hydrate(options);
  }

  archiveSession(id: string): Promise<void> {
    return this.archiver.archiveSession(id);
  }

  exportSession(id: string): Promise<ExportResult | undefined> {
    return this.archiver.exportSession(id);
  }
}
