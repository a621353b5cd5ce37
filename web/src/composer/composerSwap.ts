// The active composer and the drafts of the other conversations: the composer travels
// with the conversation it was written in.
import { emptyDraft, isEmptyDraft, type ComposerDraft } from '../stores/composerDraft';
import type { WorkspaceState } from '../contracts/workspaceState';

type ComposerFields = Pick<WorkspaceState, 'draft' | 'attachments' | 'selectedReferences' | 'selectedSkills' | 'composerDrafts'>;

export function currentComposer(state: Pick<WorkspaceState, 'draft' | 'attachments' | 'selectedReferences' | 'selectedSkills'>): ComposerDraft {
  return { draft: state.draft, attachments: state.attachments, selectedReferences: state.selectedReferences, selectedSkills: state.selectedSkills };
}

export function composerFields(draft: ComposerDraft): Pick<WorkspaceState, 'draft' | 'attachments' | 'selectedReferences' | 'selectedSkills'> {
  return { draft: draft.draft, attachments: draft.attachments, selectedReferences: draft.selectedReferences, selectedSkills: draft.selectedSkills };
}

// The current composer becomes the draft of `fromId` (dropped when empty) and the draft of
// `toId` becomes the composer.
export function swapComposer(state: ComposerFields, fromId: string | undefined, toId: string): ComposerFields {
  const drafts = { ...state.composerDrafts };
  if (fromId !== undefined && fromId !== toId) {
    const current = currentComposer(state);
    if (isEmptyDraft(current)) delete drafts[fromId];
    else drafts[fromId] = current;
  }
  if (fromId === toId) return { ...composerFields(currentComposer(state)), composerDrafts: drafts };
  const next = drafts[toId] ?? emptyDraft();
  delete drafts[toId];
  return { ...composerFields(next), composerDrafts: drafts };
}
