// Each conversation's composer kept in local storage, so a reload finds it: changes queue a
// write that is flushed 500 ms after the last change, or at once when the conversation
// changes, the page unloads, the window loses focus or is asked to close.
import { holdPending } from '../../bridge/settled';
import { emptyDraft, type ComposerDraft } from '../../stores/composerDraft';
import { perUserKey, writeJson } from '../../base/storage';
import type { WorkspaceState, WorkspaceStore } from '../../contracts/workspaceState';
import { currentAccountScope } from '../pageAccount';
import { currentComposer } from '../composerSwap';

export const COMPOSER_WRITE_DELAY_MS = 500;

export class ComposerWrites {
  private readonly queued = new Map<string, ComposerDraft>();
  private timer?: ReturnType<typeof setTimeout>;
  // A scheduled write counts as pending work until it runs or is dropped.
  private releaseTimer = () => {};

  constructor(private readonly store: WorkspaceStore) {}

  // Follows the store; answers the unsubscription.
  follow(): () => void {
    return this.store.subscribe((state, previous) => this.changed(state, previous));
  }

  private accountKey(state: WorkspaceState): string | undefined {
    const scope = currentAccountScope();
    if (!state.hydrated || scope.inTransition || scope.key === '' || state.hydratedAccountId !== scope.key) return undefined;
    return scope.key;
  }

  changed(state: WorkspaceState, previous: WorkspaceState): void {
    if (this.accountKey(state) === undefined) return;
    const switched = state.activeSessionId !== previous.activeSessionId;
    const composerChanged =
      state.draft !== previous.draft || state.attachments !== previous.attachments ||
      state.selectedReferences !== previous.selectedReferences || state.selectedSkills !== previous.selectedSkills;
    if (switched || composerChanged) this.queued.set(state.activeSessionId, currentComposer(state));
    if (state.composerDrafts !== previous.composerDrafts) {
      const ids = new Set([...Object.keys(state.composerDrafts), ...Object.keys(previous.composerDrafts)]);
      for (const id of ids) {
        if (id === state.activeSessionId || state.composerDrafts[id] === previous.composerDrafts[id]) continue;
        this.queued.set(id, state.composerDrafts[id] ?? emptyDraft());
      }
    }
    if (this.queued.size === 0) return;
    if (switched) this.flush();
    else this.schedule();
  }

  private schedule(): void {
    if (this.timer !== undefined) clearTimeout(this.timer);
    this.releaseTimer();
    this.releaseTimer = holdPending();
    this.timer = setTimeout(() => this.flush(), COMPOSER_WRITE_DELAY_MS);
  }

  // Writes what is queued; a failed write stays queued for the next flush.
  flush(): void {
    if (this.timer !== undefined) clearTimeout(this.timer);
    this.timer = undefined;
    this.releaseTimer();
    const key = this.accountKey(this.store.getState());
    if (key === undefined) return;
    for (const [id, draft] of [...this.queued]) {
      if (writeJson(perUserKey.composer(key, id), draft)) this.queued.delete(id);
      else console.warn('Kiv: the composer draft could not be kept; it is retried with the next write');
    }
  }
}
