import { describe, expect, it } from 'vitest';
import { INVALID_MEMORY_KIND, INVALID_MEMORY_NAME, kindOfName, nameOfKind } from './memoryKinds';
import { mergeLines } from './lineMerge';
import { frontMatterOf, mergeObject } from './objectMerge';
import { checkLimits, decide, MEMORY_EXCEEDS_LIMITS, type SyncItem } from './syncDecision';

describe('memory kinds', () => {
  it.each([
    ['profile', 'profile'],
    ['dock', 'dock'],
    ['memory/notes.md', 'memory-6e6f7465732e6d64'],
    ['memory/é', 'memory-c3a9'],
    [`memory/${'a'.repeat(512)}`, `memory-${'61'.repeat(512)}`],
  ])('%s <-> %s', (name, kind) => {
    expect(kindOfName(name)).toBe(kind);
    expect(nameOfKind(kind)).toBe(name);
  });

  it.each(['Profile', 'notes.md', 'memory/', `memory/${'a'.repeat(513)}`, `memory/${'é'.repeat(257)}`])('name %s is refused', (name) => {
    expect(() => kindOfName(name)).toThrow(INVALID_MEMORY_NAME);
  });

  it.each([
    ['no digits', 'memory-'],
    ['an odd count', 'memory-616'],
    ['upper case', 'memory-6E'],
    ['513 pairs', `memory-${'61'.repeat(513)}`],
    ['bad UTF-8', 'memory-c3'],
    ['an overlong encoding', 'memory-c0af'],
    ['another prefix', 'memo-61'],
    ['Dock', 'Dock'],
  ])('kind with %s is refused', (_, kind) => {
    expect(() => nameOfKind(kind)).toThrow(INVALID_MEMORY_KIND);
  });
});

describe('line merge', () => {
  it.each([
    ['unchanged sides', 'a\nb\nc', 'a\nb\nc', 'a\nb\nc', 'a\nb\nc'],
    ['a change on one side only', 'a\nb\nc', 'a\nB\nc', 'a\nb\nc', 'a\nB\nc'],
    ['the remote side changed only', 'a\nb\nc', 'a\nb\nc', 'a\nb\nc\nd', 'a\nb\nc\nd'],
    ['additions at both ends keep their place', 'a\nb\nc', 'x\na\nb\nc', 'a\nb\nc\ny', 'x\na\nb\nc\ny'],
    ['inserts at one point, local first', 'a\nc', 'a\nx\nc', 'a\ny\nc', 'a\nx\ny\nc'],
    ['one line changed on both sides keeps both, local first', 'a\nb\nc', 'a\nX\nc', 'a\nY\nc', 'a\nX\nY\nc'],
    ['a removal on one side and an addition on the other', 'a\nb\nc', 'a\nc', 'a\nb\nc\nd', 'a\nc\nd'],
    ['the same change on both sides once', 'a\nb', 'a\nz', 'a\nz', 'a\nz'],
    ['blank lines and repeated lines stay', 'a\n\nb\n\nc\n', 'a\n\nb\n\nc\n\nx\n', 'a\n\n\nb\n\nc\n', 'a\n\n\nb\n\nc\n\nx\n'],
    ['fences stay in pairs', '```\nx\n```\n', '```\nx\nlocal\n```\n', '```js\nx\n```\n', '```js\nx\nlocal\n```\n'],
    ['CR LF lines merge as LF', 'a\r\nb\r\n', 'a\r\nb\r\nc\r\n', 'z\r\na\r\nb\r\n', 'z\na\nb\nc\n'],
    ['no base: common lines once, each side in place', null, 'a\nx\nb\n', 'a\ny\nb\nz\n', 'a\nx\ny\nb\nz\n'],
    ['no base with blank lines', null, 'a\n\nb', 'a\n\nc', 'a\n\nb\nc'],
    ['an empty base', '', 'x', 'y', 'x\ny'],
    ['emptied on one side', 'a\nb', '', 'a\nb', ''],
  ])('%s', (_, base, local, remote, merged) => {
    expect(mergeLines(base, local, remote)).toBe(merged);
  });

  it('takes each side\'s edits of a long text with repeated lines in place', () => {
    const base = Array.from({ length: 3000 }, (_, i) => (i % 3 === 2 ? '' : `line ${i % 7 === 0 ? 'same' : i}`));
    const edit = (lines: string[], from: number, tag: string) => {
      const edited = [...lines];
      for (let at = from + 1400; at >= from; at -= 7) {
        if (at % 3 === 0) edited[at] = `${tag} ${at}`;
        else if (at % 3 === 1) edited.splice(at, 0, `${tag} new ${at}`);
        else edited.splice(at, 1);
      }
      return edited;
    };
    const local = edit(base, 0, 'local');
    const remote = edit(base, 1550, 'remote');
    // Base lines 1401 to 1549 are untouched on both sides: local's text before base line 1500,
    // remote's from it on.
    const localHead = local.slice(0, 1500 + local.length - base.length);
    const remoteTail = remote.slice(1500);
    expect(mergeLines(base.join('\n'), local.join('\n'), base.join('\n'))).toBe(local.join('\n'));
    expect(mergeLines(base.join('\n'), base.join('\n'), remote.join('\n'))).toBe(remote.join('\n'));
    expect(mergeLines(base.join('\n'), local.join('\n'), remote.join('\n'))).toBe([...localHead, ...remoteTail].join('\n'));
  });

  it('keeps every line of two texts too far apart to match line by line', () => {
    const local = [...Array(2500).fill('a'), ...Array(2500).fill('b')].join('\n');
    const remote = [...Array(2500).fill('b'), ...Array(2500).fill('a')].join('\n');
    expect(mergeLines(null, local, remote)).toBe(`${local}\n${remote}`);
  });

  it('keeps both sides of a conflict region, their common lines once', () => {
    expect(mergeLines('h\nold\nt', 'h\np\nshared\nq\nt', 'h\nr\nshared\ns\nt')).toBe('h\np\nr\nshared\nq\ns\nt');
  });
});

describe('object merge', () => {
  it.each([
    ['a block', '---\ntitle: x\n---\nbody', '---\ntitle: x\n---\n'],
    ['a CR LF block', '---\r\na: 1\r\n---\r\nbody', '---\r\na: 1\r\n---\r\n'],
    ['a block to the end', '---\na: 1\n---', '---\na: 1\n---'],
    ['no opening line', 'x\n---\na\n---\n', ''],
    ['no closing line', '---\na: 1\n', ''],
    ['a longer rule', '---\na\n----\n', ''],
  ])('front matter of %s', (_, text, front) => {
    expect(frontMatterOf(text)).toBe(front);
  });

  it('merges a memory file below its front matter, the local block first', () => {
    const base = '---\nv: 1\n---\na\nb\n';
    expect(mergeObject('memory/n.md', base, '---\nv: 2\n---\na\nb\nx\n', '---\nv: 3\n---\ny\na\nb\n')).toBe('---\nv: 2\n---\ny\na\nb\nx\n');
    expect(mergeObject('memory/n.md', null, 'a\n', '---\nr: 1\n---\nb\n')).toBe('---\nr: 1\n---\na\nb\n');
  });

  it('merges the profile by the lines of its text', () => {
    const json = (text: string) => JSON.stringify({ text });
    expect(mergeObject('profile', json('a\nb'), json('a\nb\nx'), json('y\na\nb'))).toBe(json('y\na\nb\nx'));
    expect(mergeObject('profile', null, json('a'), json('b'))).toBe(json('a\nb'));
  });
});

describe('decision rules', () => {
  const item = (version: number, base: string | null, name = 'memory/n.md'): SyncItem => ({ name, version, base });
  const record = (version: number, content: string | null) => ({ kind: 'memory-6e', version, content });

  it.each([
    ['deleted locally while the backend holds the synced version', item(3, 'a'), null, record(3, 'a'), false, null],
    ['deleted locally after a remote edit: the remote text returns', item(3, 'a'), null, record(4, 'a\nb'), false, 'a\nb'],
    ['a queued deletion without an item at version 0', undefined, null, record(0, null), true, null],
    ['a queued deletion after another computer wrote the file', undefined, null, record(2, 'r'), true, 'r'],
    ['deleted remotely and unchanged here', item(3, 'a'), 'a', record(4, null), false, null],
    ['deleted remotely after a local edit: the local text goes back', item(3, 'a'), 'a\nb', record(4, null), false, 'a\nb'],
    ['unchanged here takes the remote text', item(3, 'a'), 'a', record(5, 'a\nr'), false, 'a\nr'],
    ['unchanged remotely keeps the local text', item(3, 'a'), 'a\nl', record(3, 'a'), false, 'a\nl'],
    ['a remote record without content keeps the local text', undefined, 'l', record(0, null), false, 'l'],
    ['a new remote file is taken', undefined, null, record(1, 'r'), false, 'r'],
    ['both changed merge', item(3, 'a'), 'l\na', record(4, 'a\nr'), false, 'l\na\nr'],
    ['both changed without an item merge without a base', undefined, 'a\nl', record(4, 'a\nr'), false, 'a\nl\nr'],
  ])('%s', (_, syncedItem, local, remote, deletionQueued, result) => {
    expect(decide({ name: 'memory/n.md', item: syncedItem, local, remote, deletionQueued }).result).toBe(result);
  });

  it('decides the Dock and writes its normalised text', () => {
    const T = '2026-01-01T00:00:00.000Z';
    const button = (id: string, name = id) => ({ id, name, icon: { type: 'text', text: 'A' }, action: { type: 'jsx', code: 'x' }, createdAt: T, updatedAt: T });
    const dock = (...buttons: unknown[]) => JSON.stringify({ version: 1, updatedAt: T, buttons, extra: 1 });
    const names = (text: string | null) => (JSON.parse(text!) as { buttons: { name: string }[] }).buttons.map((b) => b.name);
    const dockItem = item(2, dock(button('a'), button('b')), 'dock');
    const dockRecord = (version: number, content: string | null) => ({ kind: 'dock', version, content });
    const decideDock = (syncedItem: SyncItem | undefined, local: string | null, remote: ReturnType<typeof dockRecord>) =>
      decide({ name: 'dock', item: syncedItem, local, remote, deletionQueued: false }).result;
    expect(names(decideDock(dockItem, dockItem.base, dockRecord(3, dock(button('a'), button('b'), button('c')))))).toEqual(['a', 'b', 'c']);
    expect(names(decideDock(dockItem, dock(button('a', 'A2')), dockRecord(2, dockItem.base)))).toEqual(['A2']);
    expect(names(decideDock(dockItem, dock(button('a', 'A2'), button('b')), dockRecord(3, dock(button('a', 'A3')))))).toEqual(['A2']);
    expect(decideDock(undefined, null, dockRecord(0, null))).toBe('{"version":1,"updatedAt":"1970-01-01T00:00:00.000Z","buttons":[]}');
    expect(() => decideDock(dockItem, '{"version":2}', dockRecord(3, dockItem.base))).toThrow('Invalid Dock');
  });

  it.each([
    ['a profile of 2,000 units', 'profile', JSON.stringify({ text: '😀'.repeat(1000) }), true],
    ['a profile of 2,001 units', 'profile', JSON.stringify({ text: `x${'😀'.repeat(1000)}` }), false],
    ['a file of 1 MiB', 'memory/n.md', 'é'.repeat(512 * 1024), true],
    ['a file over 1 MiB', 'memory/n.md', `x${'é'.repeat(512 * 1024)}`, false],
  ])('limits: %s', (_, name, text, fits) => {
    if (fits) expect(() => checkLimits(name, text)).not.toThrow();
    else expect(() => checkLimits(name, text)).toThrow(MEMORY_EXCEEDS_LIMITS);
  });
});
