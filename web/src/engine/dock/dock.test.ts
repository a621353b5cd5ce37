import { describe, expect, it } from 'vitest';
import {
  DOCK_TOO_LARGE,
  EMPTY_DOCK_TEXT,
  INVALID_DOCK,
  INVALID_DOCK_BUTTON,
  INVALID_DOCK_ICON,
  normalizeDockText,
  parseDockDocument,
} from './dockDocument';
import { mergeDocks } from './dockMerge';

const T1 = '2026-01-01T00:00:00.000Z';
const T2 = '2026-02-01T00:00:00.000Z';
const T3 = '2026-03-01T00:00:00Z';

function button(id: string, extra: Record<string, unknown> = {}) {
  return {
    id, name: `B${id}`, icon: { type: 'text', text: 'A' }, action: { type: 'jsx', code: 'app.beginUndoGroup("x");' },
    createdAt: T1, updatedAt: T1, ...extra,
  };
}

function dock(buttons: unknown[], updatedAt = T1, extra: Record<string, unknown> = {}): string {
  return JSON.stringify({ version: 1, updatedAt, buttons, ...extra });
}

describe('Dock document check', () => {
  it('reads "{}" as the empty Dock and keeps only known members, in order', () => {
    expect(normalizeDockText('{}')).toBe(EMPTY_DOCK_TEXT);
    expect(JSON.parse(EMPTY_DOCK_TEXT)).toEqual({ version: 1, updatedAt: '1970-01-01T00:00:00.000Z', buttons: [] });
    const messy = {
      buttons: [{
        updatedAt: T2, extra: 1, action: { code: 'x', type: 'expression', more: true }, createdAt: T1,
        icon: { svg: '<svg/>', type: 'svg', text: 'ignored' }, name: 'Né', id: 'a',
      }],
      note: 'dropped', updatedAt: T2, version: 1,
    };
    expect(normalizeDockText(JSON.stringify(messy))).toBe(
      '{"version":1,"updatedAt":"2026-02-01T00:00:00.000Z","buttons":[{"id":"a","name":"Né",' +
        '"icon":{"type":"svg","svg":"<svg/>"},"action":{"type":"expression","code":"x"},' +
        '"createdAt":"2026-01-01T00:00:00.000Z","updatedAt":"2026-02-01T00:00:00.000Z"}]}',
    );
  });

  it.each([
    ['a text over 1 MiB', dock([button('a', { action: { type: 'jsx', code: 'x'.repeat(1024 * 1024) } })]), DOCK_TOO_LARGE],
    ['not JSON', '{"version":', INVALID_DOCK],
    ['an array', '[]', INVALID_DOCK],
    ['version 2', dock([], T1, { version: 2 }), INVALID_DOCK],
    ['a date without time', dock([], '2026-01-01'), INVALID_DOCK],
    ['a time that does not parse', dock([], '2026-13-45T99:00:00Z'), INVALID_DOCK],
    ['buttons not an array', dock([], T1, { buttons: {} }), INVALID_DOCK],
    ['a repeated id', dock([button('a'), button('a')]), INVALID_DOCK_BUTTON],
    ['a blank id', dock([button('  ')]), INVALID_DOCK_BUTTON],
    ['a name of 13 code points', dock([button('a', { name: '😀'.repeat(13) })]), INVALID_DOCK_BUTTON],
    ['a blank name', dock([button('a', { name: ' ' })]), INVALID_DOCK_BUTTON],
    ['a bad createdAt', dock([button('a', { createdAt: 'yesterday' })]), INVALID_DOCK_BUTTON],
    ['an unknown action type', dock([button('a', { action: { type: 'shell', code: 'x' } })]), INVALID_DOCK_BUTTON],
    ['code over 64 KiB', dock([button('a', { action: { type: 'jsx', code: 'é'.repeat(32 * 1024 + 1) } })]), INVALID_DOCK_BUTTON],
    ['an icon that is not an object', dock([button('a', { icon: 'A' })]), INVALID_DOCK_BUTTON],
    ['an icon text of 3 code points', dock([button('a', { icon: { type: 'text', text: 'abc' } })]), INVALID_DOCK_ICON],
    ['an svg icon over 4 KiB', dock([button('a', { icon: { type: 'svg', svg: 'x'.repeat(4097) } })]), INVALID_DOCK_ICON],
    ['an icon of unknown type', dock([button('a', { icon: { type: 'png', text: 'A' } })]), INVALID_DOCK_ICON],
  ])('refuses %s', (_name, text, message) => {
    expect(() => parseDockDocument(text)).toThrow(new Error(message));
  });

  it('accepts the limits themselves', () => {
    const text = dock([button('a', {
      name: '😀'.repeat(12), icon: { type: 'text', text: '😀😀' }, action: { type: 'jsx', code: 'é'.repeat(32 * 1024) },
    }), button('b', { icon: { type: 'svg', svg: 'x'.repeat(4096) } })]);
    expect(parseDockDocument(text).buttons.map((entry) => entry.id)).toEqual(['a', 'b']);
  });
});

describe('Dock merge', () => {
  const ids = (text: string) => parseDockDocument(text).buttons.map((entry) => entry.id);

  it('keeps a local change over the remote copy, drops a remote deletion, and takes the newest time', () => {
    const base = dock([button('a'), button('b'), button('c')], T1);
    const local = dock([button('a', { name: 'Local' }), button('b'), button('c')], T2);
    const remote = dock([button('a', { name: 'Remote' }), button('c'), button('d')], T3);
    const merged = parseDockDocument(mergeDocks(base, local, remote));
    expect(merged.buttons.map((entry) => [entry.id, entry.name])).toEqual([['a', 'Local'], ['c', 'Bc'], ['d', 'Bd']]);
    expect(merged.updatedAt).toBe(T3);
  });

  it('takes the remote copy of a button unchanged locally, and drops a local deletion', () => {
    const base = dock([button('a'), button('b')]);
    const local = dock([button('a')], T2);
    const remote = dock([button('a', { name: 'Remote' }), button('b', { name: 'Changed' })]);
    const merged = parseDockDocument(mergeDocks(base, local, remote));
    expect(merged.buttons.map((entry) => [entry.id, entry.name])).toEqual([['a', 'Remote']]);
    expect(merged.updatedAt).toBe(T2);
  });

  it('follows the remote order when the local ids are unchanged, else the local order', () => {
    const base = dock([button('a'), button('b')]);
    expect(ids(mergeDocks(base, base, dock([button('b'), button('a'), button('c')])))).toEqual(['b', 'a', 'c']);
    expect(ids(mergeDocks(base, dock([button('b'), button('a')]), dock([button('c'), button('a'), button('b')])))).toEqual(['b', 'a', 'c']);
  });

  it('without a base keeps every button of both sides, the local copy of a shared id first', () => {
    const merged = parseDockDocument(mergeDocks(null, dock([button('a', { name: 'Mine' })]), dock([button('b'), button('a', { name: 'Theirs' })])));
    expect(merged.buttons.map((entry) => [entry.id, entry.name])).toEqual([['a', 'Mine'], ['b', 'Bb']]);
  });

  it('refuses an invalid side', () => {
    expect(() => mergeDocks(null, '{}', dock([button('a', { icon: { type: 'text', text: '' } })]))).toThrow(INVALID_DOCK_ICON);
  });
});
