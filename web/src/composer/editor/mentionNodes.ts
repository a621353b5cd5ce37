// The two inline atoms of the composer: an After Effects reference chip and a skill chip.
// Both are atomic (the caret never enters them) and selectable; each keeps its record as
// a node attribute.
import { Node } from '@tiptap/core';
import { ReactNodeViewRenderer } from '@tiptap/react';
import type { SkillToken } from '../../stores/composerDraft';
import { referenceIcon, type ReferencePresentationRecord } from '../../thread/referencePresentation';
import { referenceChipLabel } from './chipLabel';
import { REFERENCE_NODE, SKILL_NODE } from './editorValue';
import { frameImageOf } from '../references/frameReference';
import { FrameChipView } from './FrameChipView';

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

// An inline atom that keeps one record in `attribute` and draws it with `view`.
function atomNode(name: string, attribute: string, view: (record: unknown) => HTMLElement) {
  const marker = `data-kiv-${attribute}`;
  return Node.create({
    name,
    group: 'inline',
    inline: true,
    atom: true,
    selectable: true,
    addAttributes() {
      return { [attribute]: { default: null, rendered: false } };
    },
    parseHTML() {
      return [{ tag: `span[${marker}]` }];
    },
    renderHTML() {
      return ['span', { [marker]: '' }];
    },
    addNodeView() {
      return ({ node }) => {
        const dom = view(node.attrs[attribute]);
        dom.setAttribute(marker, '');
        return { dom };
      };
    },
  });
}

// A frame reference is drawn by React: its chip follows the attachment that holds the image.
export const ReferenceNode = atomNode(REFERENCE_NODE, 'reference', (record) => {
  const reference = (record ?? {}) as ReferencePresentationRecord;
  return chip('kiv-composer-reference', referenceIcon(reference), referenceChipLabel(reference));
}).extend({
  addNodeView() {
    const plain = this.parent?.();
    const frame = ReactNodeViewRenderer(FrameChipView);
    return (props) => (frameImageOf(props.node.attrs.reference) !== undefined || !plain ? frame(props) : plain(props));
  },
});

export const SkillNode = atomNode(SKILL_NODE, 'skill', (record) =>
  chip('kiv-composer-skill', 'extension', (record as SkillToken | null)?.displayName ?? ''),
);
