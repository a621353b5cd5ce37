// The handlers the workspace gives the thread for follow-ups, recovery actions and answers
// to questions; until it installs them those controls are disabled.
import { createStore } from 'zustand/vanilla';
import { useStore } from 'zustand';

// The frame an image shows, for a reference to it.
export interface FrameContext {
  compId: number;
  compName: string;
  time: number;
}

export interface ThreadHandlers {
  onFollowUp?: (label: string) => void;
  onRecovery?: (label: string, prompt: string) => void;
  // Settles once the answer reached the engine; a rejection leaves the card answerable.
  onAnswer?: (requestId: string, answer: string) => Promise<void> | void;
  onSuggestion?: (label: string) => void;
  // Sends a prompt as a user turn (a delivered file's or an image's After Effects action).
  onRunPrompt?: (prompt: string) => Promise<void>;
  // References a local image in the composer, with the frame it shows.
  onReferenceImage?: (path: string, frame?: FrameContext) => Promise<void>;
  // Stops every background collaborator of the shown conversation.
  onStopAllBackground?: () => Promise<void>;
  // A collaborator's result was seen.
  onMarkSeen?: (conversationId: string, agentId: string) => void;
}

const handlers = createStore<ThreadHandlers>()(() => ({}));

// Adds or replaces handlers; the ones not named stay installed.
export function installThreadHandlers(next: Partial<ThreadHandlers>): void {
  handlers.setState(next);
}

export function useThreadHandlers(): ThreadHandlers {
  return useStore(handlers);
}
