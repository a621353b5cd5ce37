// The two inline atoms of the composer: an After Effects reference chip and a skill chip.
// Both are atomic (the caret never enters them) and selectable; each keeps its record as
// a node attribute.
import { Node } from '@tiptap/core';
import type { SkillToken } from '../../stores/composerDraft';
import { currentLocale } from '../../stores/languageStore';
import { referenceIcon, referenceKindLabel, referenceTitle, type ReferencePresentationRecord } from '../referencePresentation';
import { REFERENCE_NODE, SKILL_NODE } from './editorValue';

function chip(className: string, icon: string, label: string): HTMLElement {
  const dom = document.createElement('span');
  dom.className = `kiv-composer-chip ${className}`;
  dom.contentEditable = 'false';
  const glyph = document.createElement('span');
  glyph.className = 'kiv-icon';
  glyph.setAttribute('aria-hidden', 'true');
  glyph.textContent = icon;
  const text = document.createElement('span');
  text.className = 'kiv-composer-chip-label';
  text.textContent = label;
  dom.append(glyph, text);
  return dom;
}

export function referenceChipLabel(reference: ReferencePresentationRecord): string {
  return `[${referenceKindLabel(currentLocale(), reference)}] ${referenceTitle(reference)}`;
}

export const ReferenceNode = Node.create({
  name: REFERENCE_NODE,
  group: 'inline',
  inline: true,
  atom: true,
  selectable: true,
  addAttributes() {
    return { reference: { default: null, rendered: false } };
  },
  parseHTML() {
    return [{ tag: 'span[data-kiv-reference]' }];
  },
  renderHTML() {
    return ['span', { 'data-kiv-reference': '' }];
  },
  addNodeView() {
    return ({ node }) => {
      const reference = (node.attrs.reference ?? {}) as ReferencePresentationRecord;
      const dom = chip('kiv-composer-reference', referenceIcon(reference), referenceChipLabel(reference));
      dom.dataset.kivReference = '';
      return { dom };
    };
  },
});

export const SkillNode = Node.create({
  name: SKILL_NODE,
  group: 'inline',
  inline: true,
  atom: true,
  selectable: true,
  addAttributes() {
    return { skill: { default: null, rendered: false } };
  },
  parseHTML() {
    return [{ tag: 'span[data-kiv-skill]' }];
  },
  renderHTML() {
    return ['span', { 'data-kiv-skill': '' }];
  },
  addNodeView() {
    return ({ node }) => {
      const skill = node.attrs.skill as SkillToken | null;
      const dom = chip('kiv-composer-skill', 'extension', skill?.displayName ?? '');
      dom.dataset.kivSkill = '';
      return { dom };
    };
  },
});
