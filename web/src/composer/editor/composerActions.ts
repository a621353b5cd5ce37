// The workspace store's composer actions: the draft, its reference and skill tokens, the
// SkillPanel and the list of enabled skills it and the SlashMenu offer.
import type { StoreApi } from 'zustand/vanilla';
import { hasDesktopHost } from '../../bridge/bridge';
import { command } from '../../bridge/command';
import { skillsOf } from '../../bridge/commands/settings';
import { isObject } from '../../stores/values';
import type { ComposerActions, WorkspaceState } from '../../contracts/workspaceState';
import { t } from '../../texts/t';
import { recordRecent, snapshotOf } from '../references/referenceActions';
import { composerSkillsFrom, skillToken } from './composerSkills';
import { insertAtCaret } from './rememberedCaret';

type Store = StoreApi<WorkspaceState>;

export const SKILL_LIST_MAX_AGE_MS = 10_000;

const sameSelection = (a: unknown, b: unknown) => isObject(a) && isObject(b) && a.id === b.id && a.displayText === b.displayText;

export function composerActions(store: Store): ComposerActions {
  const set = store.setState;
  const get = store.getState;

  const actions: ComposerActions = {
    setDraft: (text) => set({ draft: text }),
    appendDraft(text) {
      const draft = get().draft.trim();
      set({ draft: draft === '' ? text : `${draft}\n\n${text}` });
    },
    setComposerTokens(references, skills) {
      const previous = get().selectedReferences;
      const projectName = snapshotOf(get()).projectName;
      for (const reference of references) {
        if (isObject(reference) && !previous.some((item) => sameSelection(item, reference))) recordRecent(reference, projectName);
      }
      set({ selectedReferences: references, selectedSkills: skills });
    },
    setComposerContent(text, references, skills) {
      actions.setComposerTokens(references, skills);
      actions.setDraft(text);
    },
    insertSkill(skill) {
      const token = skillToken(skill);
      const state = get();
      set({
        draft: insertAtCaret(state.draft, token.displayText ?? ''),
        selectedSkills: [...state.selectedSkills, token],
        isSkillPanelOpen: false,
      });
    },
    toggleSkillPanel: () => actions.setSkillPanelOpen(!get().isSkillPanelOpen),
    setSkillPanelOpen(open) {
      if (!open) {
        set({ isSkillPanelOpen: false });
        return;
      }
      set({ isSkillPanelOpen: true, isReferencePanelOpen: false });
      void actions.refreshComposerSkills({ maxAgeMs: SKILL_LIST_MAX_AGE_MS });
    },
    async refreshComposerSkills(options) {
      const loadedAt = get().composerSkillsLoadedAt;
      if (options?.maxAgeMs !== undefined && loadedAt !== undefined && Date.now() - loadedAt < options.maxAgeMs) return;
      if (!hasDesktopHost()) return;
      try {
        const records = skillsOf(await command('list_local_skills'));
        set({ composerSkills: composerSkillsFrom(records, t), composerSkillsLoadedAt: Date.now() });
      } catch (error) {
        console.warn('Could not list the enabled skills', error);
      }
    },
  };
  return actions;
}
