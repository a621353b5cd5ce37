// `ComposerDraft`: a composer's text with its attachments (`ComposerAttachment`), references
// and skill tokens.
import type { AeReference, ComposerAttachment } from './composerRecords';
import { recordHooks } from './recordHooks';
import { isObject, nonBlank } from './values';

export interface SkillToken {
  id: string;
  name: string;
  displayName: string;
  displayText?: string;
}

export interface ComposerDraft {
  draft: string;
  attachments: ComposerAttachment[];
  selectedReferences: AeReference[];
  selectedSkills: SkillToken[];
}

function listOf<T>(value: unknown, keep: (item: unknown) => T | undefined): T[] {
  if (!Array.isArray(value)) return [];
  return value.map(keep).filter((item): item is T => item !== undefined);
}

export function normaliseSkillToken(value: unknown): SkillToken | undefined {
  if (!isObject(value)) return undefined;
  const id = nonBlank(value.id);
  const name = nonBlank(value.name);
  if (!id || !name) return undefined;
  const token: SkillToken = { id, name, displayName: nonBlank(value.displayName) ?? name };
  if (typeof value.displayText === 'string') token.displayText = value.displayText;
  return token;
}

export function normaliseComposerDraft(value: unknown): ComposerDraft {
  const source = isObject(value) ? value : {};
  const hooks = recordHooks();
  return {
    draft: typeof source.draft === 'string' ? source.draft : '',
    attachments: listOf(source.attachments, hooks.attachment),
    selectedReferences: listOf(source.selectedReferences, hooks.reference),
    selectedSkills: listOf(source.selectedSkills, normaliseSkillToken),
  };
}

// References and skills alone do not make a draft worth keeping.
export function isEmptyDraft(draft: ComposerDraft): boolean {
  return draft.draft.trim() === '' && draft.attachments.length === 0;
}

export function emptyDraft(): ComposerDraft {
  return { draft: '', attachments: [], selectedReferences: [], selectedSkills: [] };
}
