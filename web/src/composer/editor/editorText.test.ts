import { describe, expect, it } from 'vitest';
import { getSchema } from '@tiptap/core';
import Document from '@tiptap/extension-document';
import Paragraph from '@tiptap/extension-paragraph';
import Text from '@tiptap/extension-text';
import { ReferenceNode, SkillNode } from './mentionNodes';
import { documentState, valueOffset, valueToDocument } from './editorValue';
import { insertAtCaret, rememberCaret } from './rememberedCaret';
import { slashQuery, timeEntry } from './caretQueries';
import { parseTimeRange } from '../references/timeRange';
import { composerSkillsFrom } from './composerSkills';

const schema = getSchema([Document, Paragraph, Text, ReferenceNode, SkillNode]);
const comp = { id: 'r1', displayText: '@[Comp](Main)' };
const layer = { id: 'r2', displayText: '@[Comp](Main)/[Layer](BG)' };
const skill = { id: 's1', name: 'storyboard', displayName: 'Storyboard' };

// The atoms of a document in order, each as its record's id.
function atomIds(value: string, references: unknown[], skills = [skill].slice(0, 0)) {
  const doc = schema.nodeFromJSON(valueToDocument(value, references, skills));
  const ids: string[] = [];
  doc.descendants((node) => {
    if (node.type.name === 'aeReference') ids.push((node.attrs.reference as { id: string }).id);
    if (node.type.name === 'kivSkill') ids.push((node.attrs.skill as { id: string }).id);
  });
  return { doc, ids };
}

describe('value and document', () => {
  it.each([
    ['a prefix mention loses to the longer one', 'see @[Comp](Main)/[Layer](BG) now', [comp, layer], ['r2']],
    ['both mentions when both are written', '@[Comp](Main) and @[Comp](Main)/[Layer](BG)', [comp, layer], ['r1', 'r2']],
    [
      'two records with one text map in order, a third occurrence reuses the first',
      '@[Comp](Main) @[Comp](Main) @[Comp](Main)',
      [comp, { id: 'r3', displayText: '@[Comp](Main)' }],
      ['r1', 'r3', 'r1'],
    ],
    ['text without mentions stays text', 'plain @[Comp](Other)', [comp], []],
  ])('%s', (_name, value, references, expected) => {
    const { doc, ids } = atomIds(value, references);
    expect(ids).toEqual(expected);
    expect(documentState(doc).value).toBe(value);
  });

  it('keeps lines as paragraphs and reports skills with their display text', () => {
    const doc = schema.nodeFromJSON(valueToDocument('first\n/[Skill](Storyboard) go\n', [], [skill]));
    expect(doc.childCount).toBe(3);
    expect(documentState(doc)).toEqual({ value: 'first\n/[Skill](Storyboard) go\n', references: [], skills: [skill] });
  });

  it('measures value offsets with atoms as their display text and breaks as one character', () => {
    const doc = schema.nodeFromJSON(valueToDocument('ab\n@[Comp](Main)x', [comp], []));
    // doc: <p>ab</p><p>[atom]x</p>; positions 1..3 in the first paragraph, 5 before the atom.
    expect([1, 3, 5, 6, 7].map((position) => valueOffset(doc, position))).toEqual([0, 2, 3, 16, 17]);
  });
});

describe('insertAtCaret', () => {
  it.each([
    ['replaces the remembered range and the "@" before it', 'hi @ there', { from: 4, to: 4 }, 'hi X there'],
    ['replaces a selected stretch', 'hi old there', { from: 3, to: 6 }, 'hi X there'],
    ['without a caret, a trailing "@" is replaced', 'hi @', null, 'hi X'],
    ['without a caret, text is appended with blanks', 'hi', null, 'hi X '],
    ['without a caret, an empty draft gets the text and a blank', '', null, 'X '],
    ['without a caret, a draft ending in a blank gets no second one', 'hi ', null, 'hi X '],
  ])('%s', (_name, draft, caret, expected) => {
    rememberCaret(caret);
    expect(insertAtCaret(draft, 'X')).toBe(expected);
  });

  it('consumes the remembered caret', () => {
    rememberCaret({ from: 0, to: 0 });
    insertAtCaret('abc', 'X');
    expect(insertAtCaret('abc', 'X')).toBe('abc X ');
  });
});

describe('caret queries', () => {
  it.each([
    ['/', ''],
    ['run /story', 'story'],
    ['path/x', undefined],
    ['/a b', undefined],
    ['/ab/c', undefined],
    [`/${'x'.repeat(40)}`, 'x'.repeat(40)],
    [`/${'x'.repeat(41)}`, undefined],
    ['/a\uFFFC', undefined],
  ])('slash query of %j is %j', (before, query) => {
    expect(slashQuery(before)?.text).toBe(query);
  });

  it.each([
    ['@t', '@t'],
    ['go @t 1:12-2:00', '@t 1:12-2:00'],
    ['mail@t', undefined],
    ['@tx', undefined],
    ['@t \uFFFC', undefined],
  ])('time entry of %j is %j', (before, entry) => {
    expect(timeEntry(before)?.text).toBe(entry);
  });
});

describe('time parsing at 24 fps', () => {
  it.each([
    ['@t 1:12-2:00', [72, 120]],
    ['@t 36f', [1.5, 1.5]],
    ['1.5s', [1.5, 1.5]],
    ['2 - 3', [2, 3]],
    ['0:05.5', [5.5, 5.5]],
    ['@t 2:00-1:12', undefined],
    ['@t 1:75', undefined],
    ['1-2-3', undefined],
    ['@t', undefined],
    ['abc', undefined],
  ])('%s', (text, range) => {
    expect(parseTimeRange(text, 24)).toEqual(range);
  });

  it('needs a positive frame rate', () => {
    expect(parseTimeRange('1s', 0)).toBeUndefined();
    expect(parseTimeRange('1s', Number.NaN)).toBeUndefined();
  });
});

describe('skills offered by the composer menus', () => {
  it('keeps the enabled ones by display name, a built-in one under its localised name and summary', () => {
    const records = [
      { name: 'kiv-dock', source: 'bundled', enabled: true, displayName: 'kiv-dock', description: 'raw' },
      { name: 'kiv-dock', source: 'local', enabled: true, displayName: 'My dock', description: 'mine' },
      { name: 'zeta', source: 'zindle', enabled: true, summary: 'from the summary' },
      { name: 'off', source: 'local', enabled: false },
      { name: '  ', enabled: true },
    ];
    const skills = composerSkillsFrom(records, (key) => `<${key}>`);
    expect(skills.map((skill) => [skill.name, skill.source, skill.displayName, skill.description])).toEqual([
      ['kiv-dock', 'bundled', '<settings.skills.builtin.dock.name>', '<settings.skills.builtin.dock.summary>'],
      ['kiv-dock', 'local', 'My dock', 'mine'],
      ['zeta', 'zindle', 'zeta', 'from the summary'],
    ]);
  });
});
