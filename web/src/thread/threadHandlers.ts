// The handlers the workspace gives the thread for follow-ups, recovery actions and answers
// to questions; until it installs them those controls are disabled.
import { createStore } from 'zustand/vanilla';
import { useStore } from 'zustand';
import type { ThreadHandlers } from './TurnView';

const handlers = createStore<ThreadHandlers>()(() => ({}));

// Adds or replaces handlers; the ones not named stay installed.
export function installThreadHandlers(next: Partial<ThreadHandlers>): void {
  handlers.setState(next);
}

export function useThreadHandlers(): ThreadHandlers {
  return useStore(handlers);
}
