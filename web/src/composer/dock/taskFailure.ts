// A failure of the composer's own work (import, upload, disabled attachments) shown as a
// failure card in a conversation, like a failed turn.
import { failureEvent } from '../../engine/runFailure';
import { workspaceStore } from '../../contracts/workspaceStore';
import { workspaceHooks } from '../../contracts/workspaceHooks';

export function addTaskFailure(conversationId: string, title: string, message: string, recoveryActions: string[]): void {
  const store = workspaceStore();
  const event = failureEvent({ title, message, recoveryActions });
  store.setState((state) => ({
    sessions: state.sessions.map((session) =>
      session.id === conversationId ? { ...session, events: [...session.events, event], updatedAt: new Date().toISOString() } : session),
  }));
  const state = store.getState();
  const shown = state.sessions.find((session) => session.id === conversationId);
  if (shown && state.activeSessionId === conversationId) store.setState({ state: workspaceHooks().turnStateOf(shown) });
  void state.saveWorkspace();
}
