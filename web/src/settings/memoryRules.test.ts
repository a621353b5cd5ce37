import { describe, expect, it } from 'vitest';
import {
  canSaveEntryDraft,
  checkRemembered,
  entryDraft,
  INVALID_PROFILE,
  isConflict,
  memoryAccountKey,
  memoryEntries,
  profileText,
  profileTooLong,
  removeEntry,
  rewriteEntry,
  type MemoryFile,
} from './memoryRules';

const FIXTURE: MemoryFile = {
  name: 'notes',
  content: [
    '---',
    'title: Notes',
    'kept: not an entry',
    '---',
    '# Preferences',
    '',
    'Prefers **bold** titles with `Inter` type.',
    '- Uses [the brand kit](https://example.com/kit) for colours',
    '  * Keeps __nested__ items',
    '3. Renders at 4K',
    '```js',
    'const hidden = true;',
    '~~~',
    '```',
    '~~~~',
    'still hidden',
    '```',
    '~~~~~',
    '- [Projects](projects.md)',
    '[Styles](styles.md#colour)',
    '---',
    '![cover](cover.png)',
    '<div>markup</div>',
    '[kit]: https://example.com/kit',
    '## Tail',
    'Last line without end',
  ].join('\n'),
};

describe('memory entries', () => {
  it('keeps only list items and paragraphs, with markers, emphasis and link syntax removed', () => {
    expect(memoryEntries(FIXTURE).map(({ lineIndex, text }) => [lineIndex, text])).toEqual([
      [6, 'Prefers bold titles with Inter type.'],
      [7, 'Uses the brand kit for colours'],
      [8, 'Keeps nested items'],
      [9, 'Renders at 4K'],
      [25, 'Last line without end'],
    ]);
  });

  it('reads a file whose front matter never closes as having no entries', () => {
    expect(memoryEntries({ name: 'open', content: '---\nname: x\n- not an entry\n' })).toEqual([]);
  });
});

describe('entry write-back', () => {
  const entryOf = (content: string, lineIndex = 1) => ({ file: { name: 'm', content }, lineIndex, text: '' });

  it.each([
    ['LF', 'head\n  - Uses [kit](u) **bold**\ntail\n', '  - Uses [kit](u) **bold**', 'head\n  - New text\ntail\n'],
    ['CR LF', 'head\r\n  - Old\r\ntail\r\n', 'Old', 'head\r\n  - New text\r\ntail\r\n'],
    ['no line end', 'head\n\t12) Old', 'Old', 'head\n\t12) New text'],
    ['no marker', 'head\nOld text\n', 'Old text', 'head\nNew text\n'],
  ])('%s: the draft drops indent and marker, the write keeps them and the line end', (_name, content, draft, written) => {
    const entry = entryOf(content);
    expect(entryDraft(entry)).toBe(draft.replace(/^\s*- /, ''));
    expect(rewriteEntry(entry, 'New text')).toBe(written);
  });

  it.each([
    ['LF', 'a\nb\nc\n', 'a\nc\n'],
    ['CR LF', 'a\r\nb\r\nc', 'a\r\nc'],
    ['last line', 'a\nb', 'a\n'],
  ])('delete removes the line with its end (%s)', (_name, content, left) => {
    expect(removeEntry(entryOf(content))).toBe(left);
  });
});

describe('drafts and profiles', () => {
  it.each([
    ['x'.repeat(200), true],
    ['x'.repeat(201), false],
    ['   ', false],
    ['two\nlines', false],
    ['ok', true],
  ])('entry draft %#', (draft, saves) => {
    expect(canSaveEntryDraft(draft)).toBe(saves);
  });

  it('accepts a profile of exactly one text within 2,000 characters', () => {
    expect(profileText({ text: 'x'.repeat(2_000) })).toHaveLength(2_000);
    for (const refused of [{ text: 'x'.repeat(2_001) }, { text: 'a', extra: 1 }, { text: 3 }, null, 'text', {}]) {
      expect(() => profileText(refused)).toThrow(INVALID_PROFILE);
    }
    expect(profileTooLong('x'.repeat(2_000))).toBe(false);
    expect(profileTooLong('x'.repeat(2_001))).toBe(true);
  });

  it('tells a conflict from another failure, and reads a remember answer', () => {
    expect(isConflict(new Error('Memory changed; reload before saving'))).toBe(true);
    expect(isConflict('Write CONFLICT')).toBe(true);
    expect(isConflict(new Error('disk full'))).toBe(false);
    expect(() => checkRemembered({ ok: true })).not.toThrow();
    expect(() => checkRemembered({ ok: false, error: { message: 'too long' } })).toThrow('too long');
    expect(() => checkRemembered(undefined)).toThrow('Memory save failed');
  });

  it.each<[string, string | undefined, string | undefined]>([
    ['signedOut', undefined, '__local__'],
    ['signedIn', 'user-1', 'user-1'],
    ['signedIn', ' ', undefined],
    ['checking', 'user-1', undefined],
  ])('account key while %s', (status, id, key) => {
    expect(memoryAccountKey(status, id)).toBe(key);
  });
});
