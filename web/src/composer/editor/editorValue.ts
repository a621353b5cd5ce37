// The editor's document and its plain-text form (`value`): paragraphs joined with "\n", each
// mention written as its display text. The value with the two mention lists rebuilds the
// document; the document gives back the value and the mentions in document order.
import type { JSONContent } from '@tiptap/core';
import type { Node as ProseMirrorNode } from '@tiptap/pm/model';
import type { SkillToken } from '../../stores/composerDraft';
import type { AeReference } from '../../stores/composerRecords';
import { isObject } from '../../stores/values';
import { skillDisplayText } from '../references/displayText';

export const REFERENCE_NODE = 'aeReference';
export const SKILL_NODE = 'kivSkill';
// What an atom counts as when the text before the caret is examined.
export const ATOM_CHARACTER = '\uFFFC';

export interface EditorContentState {
  value: string;
  references: AeReference[];
  skills: SkillToken[];
}

export function skillTokenText(skill: SkillToken): string {
  return skill.displayText ?? skillDisplayText(skill.displayName);
}

export function referenceText(reference: unknown): string {
  return isObject(reference) && typeof reference.displayText === 'string' ? reference.displayText : '';
}

// The text an atom node stands for in the value.
export function atomText(node: ProseMirrorNode): string {
  if (node.type.name === REFERENCE_NODE) return referenceText(node.attrs.reference);
  if (node.type.name === SKILL_NODE) return node.attrs.skill ? skillTokenText(node.attrs.skill as SkillToken) : '';
  return '';
}

interface Mention {
  node: string;
  attribute: 'reference' | 'skill';
  record: unknown;
  text: string;
}

function mentionsByLength(references: readonly unknown[], skills: readonly SkillToken[]): Mention[] {
  const mentions: Mention[] = [
    ...references.map((record) => ({ node: REFERENCE_NODE, attribute: 'reference' as const, record, text: referenceText(record) })),
    ...skills.map((record) => ({ node: SKILL_NODE, attribute: 'skill' as const, record, text: skillTokenText(record) })),
  ].filter((mention) => mention.text !== '');
  // Longest first, so a display text that is a prefix of another never shadows it.
  return mentions.sort((a, b) => b.text.length - a.text.length);
}

function lineContent(line: string, mentions: Mention[], used: Set<Mention>): JSONContent[] {
  const nodes: JSONContent[] = [];
  let plainStart = 0;
  let position = 0;
  const flushText = (end: number) => {
    if (end > plainStart) nodes.push({ type: 'text', text: line.slice(plainStart, end) });
  };
  while (position < line.length) {
    const starting = mentions.filter((mention) => line.startsWith(mention.text, position));
    const mention = starting.find((candidate) => !used.has(candidate)) ?? starting[0];
    if (!mention) {
      position += 1;
      continue;
    }
    flushText(position);
    used.add(mention);
    nodes.push({ type: mention.node, attrs: { [mention.attribute]: mention.record } });
    position += mention.text.length;
    plainStart = position;
  }
  flushText(line.length);
  return nodes;
}

// The document (as editor JSON) of a value and its mentions.
export function valueToDocument(value: string, references: readonly unknown[], skills: readonly SkillToken[]): JSONContent {
  const mentions = mentionsByLength(references, skills);
  const used = new Set<Mention>();
  const paragraphs = value.split('\n').map((line) => {
    const content = lineContent(line, mentions, used);
    return content.length > 0 ? { type: 'paragraph', content } : { type: 'paragraph' };
  });
  return { type: 'doc', content: paragraphs };
}

export function documentState(doc: ProseMirrorNode): EditorContentState {
  const lines: string[] = [];
  const references: AeReference[] = [];
  const skills: SkillToken[] = [];
  doc.forEach((paragraph) => {
    let line = '';
    paragraph.forEach((child) => {
      if (child.isText) {
        line += child.text ?? '';
        return;
      }
      line += atomText(child);
      if (child.type.name === REFERENCE_NODE && child.attrs.reference) references.push(child.attrs.reference as AeReference);
      if (child.type.name === SKILL_NODE && child.attrs.skill) skills.push(child.attrs.skill as SkillToken);
    });
    lines.push(line);
  });
  return { value: lines.join('\n'), references, skills };
}

// The offset in the value of a document position (paragraph breaks count as "\n", atoms as
// their display text).
export function valueOffset(doc: ProseMirrorNode, position: number): number {
  let offset = 0;
  let result = -1;
  doc.forEach((paragraph, paragraphStart, index) => {
    if (result >= 0) return;
    if (index > 0) offset += 1;
    const contentStart = paragraphStart + 1;
    if (position <= contentStart + paragraph.content.size) {
      paragraph.forEach((child, childOffset) => {
        if (result >= 0) return;
        const childStart = contentStart + childOffset;
        if (position <= childStart) {
          result = offset;
          return;
        }
        const length = child.isText ? (child.text ?? '').length : atomText(child).length;
        if (child.isText && position < childStart + child.nodeSize) {
          result = offset + (position - childStart);
          return;
        }
        offset += length;
      });
      if (result < 0) result = offset;
      return;
    }
    paragraph.forEach((child) => {
      offset += child.isText ? (child.text ?? '').length : atomText(child).length;
    });
  });
  return result >= 0 ? result : offset;
}

// The text of the caret's paragraph up to the caret, atoms as U+FFFC.
export function textBeforeCaret(paragraph: ProseMirrorNode, parentOffset: number): string {
  return paragraph.textBetween(0, parentOffset, undefined, ATOM_CHARACTER);
}
