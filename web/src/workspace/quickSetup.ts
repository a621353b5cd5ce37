// Wires the Quick window's pieces into the page: the announcements between the two
// windows, the main window's reloads, and the global shortcut.
import { emitEvent, hasDesktopHost } from '../bridge/bridge';
import { command } from '../bridge/command';
import { globalShortcut } from '../bridge/shellServices';
import { currentAccountScope } from '../composer/pageAccount';
import { conversationStore } from '../composer/storeCommands';
import { workspaceStore } from '../contracts/workspaceStore';
import { QuickSessionLink, parseQuickAnnouncement } from './quickSessionRefresh';
import { QuickShortcut } from './quickShortcut';
import { QuickWindowSessions } from './quickWindowSessions';
import { QUICK_SESSION_CREATED } from './workspaceActivities';
import { installWorkspaceHooks, workspaceHooks } from '../contracts/workspaceHooks';

const accountKey = () => currentAccountScope().key;
const generation = () => workspaceStore().getState().hydrationGeneration();

let sessions: QuickWindowSessions | undefined;

export function quickWindowSessions(): QuickWindowSessions {
  sessions ??= new QuickWindowSessions({
    store: workspaceStore(),
    accountKey,
    generation,
    emit: (announcement) => emitEvent(QUICK_SESSION_CREATED, announcement),
    // The composer's own send: its attachments are uploaded and go with the prompt, along
    // with the selected references and skills, and the composer is emptied.
    run: (prompt) => workspaceStore().getState().runTask({ prompt }),
    isSavedAsListed: (id) => workspaceStore().getState().isConversationSavedAsListed(id),
    defer: (step) => setTimeout(step, 0),
  });
  return sessions;
}

// Shows and focuses the main window (the shell hides the Quick window).
export function showMainWindow(): Promise<unknown> {
  return command('show_main_window');
}

export function installQuickWindow(): void {
  const link = new QuickSessionLink({
    store: workspaceStore(),
    hasHost: hasDesktopHost,
    accountKey,
    generation,
    load: (id) => conversationStore.load(id, currentAccountScope().account),
    adopt: (stored) => workspaceStore().getState().adoptStoredConversation(stored),
    turnStateOf: (conversation) => workspaceHooks().turnStateOf(conversation),
  });
  const shortcut = new QuickShortcut({
    hasHost: hasDesktopHost,
    isRegistered: (accelerator) => globalShortcut.isRegistered(accelerator),
    register: (accelerator, handler) => globalShortcut.register(accelerator, handler),
    unregister: (accelerator) => globalShortcut.unregister(accelerator),
    showQuickWindow: () => command('show_quick_kiv').catch((error: unknown) => console.warn('Failed to show Quick Kiv', error)),
  });
  installWorkspaceHooks({
    announceQuickConversation: (conversation) => quickWindowSessions().onSaved(conversation),
    async refreshQuickKivSession(payload) {
      const announcement = parseQuickAnnouncement(payload);
      if (!announcement) return;
      const { sessionId, ...flags } = announcement;
      try {
        await link.refresh(sessionId, flags);
      } catch (error) {
        console.warn('Failed to reload Quick Kiv conversation', error);
      }
    },
    registerQuickShortcut(accelerator) {
      void shortcut.register(accelerator);
      return () => void shortcut.unregister();
    },
  });
}
