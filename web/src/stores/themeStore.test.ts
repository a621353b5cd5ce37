import { afterEach, describe, expect, it } from 'vitest';
import { createThemeStore, type ThemeTarget } from './themeStore';
import { installStorage, memoryStorage } from '../base/storage';

function fakeMedia(light: boolean) {
  const listeners: (() => void)[] = [];
  const media = {
    light,
    listeners,
    match: (query: string) => ({ matches: query.includes('light') && media.light, addEventListener: (_: string, f: () => void) => listeners.push(f) }) as unknown as MediaQueryList,
  };
  return media;
}

function fakeDocument() {
  const attributes = new Map<string, string>();
  const classes = new Set<string>(['dark']);
  const target: ThemeTarget & { attributes: Map<string, string>; classes: Set<string> } = {
    attributes,
    classes,
    removeAttribute: (name) => void attributes.delete(name),
    setAttribute: (name, value) => void attributes.set(name, value),
    classList: { toggle: (name, force) => (force ? classes.add(name) : classes.delete(name)) },
    style: { colorScheme: '' },
  };
  return target;
}

afterEach(() => installStorage(undefined));

describe('ThemeStore', () => {
  it.each([
    ['system on a dark OS', undefined, false, { resolved: 'dark', dataTheme: undefined, dark: true }],
    ['system on a light OS', 'system', true, { resolved: 'light', dataTheme: undefined, dark: false }],
    ['a stored dark wins over a light OS', 'dark', true, { resolved: 'dark', dataTheme: 'dark', dark: true }],
    ['stored light', 'light', false, { resolved: 'light', dataTheme: 'light', dark: false }],
    ['an unknown value is system', 'sepia', false, { resolved: 'dark', dataTheme: undefined, dark: true }],
  ])('%s', (_name, stored, osLight, expected) => {
    installStorage(memoryStorage(stored ? { 'kiv.desktop.theme.v1': stored } : {}));
    const media = fakeMedia(osLight);
    const doc = fakeDocument();
    const store = createThemeStore(media.match, () => doc);
    expect({ resolved: store.getState().resolved, dataTheme: doc.attributes.get('data-theme'), dark: doc.classes.has('dark') }).toEqual(expected);
    expect(doc.style.colorScheme).toBe(expected.resolved);
  });

  it('follows the OS scheme under system, stores a choice and removes data-theme for system', () => {
    const storage = memoryStorage();
    installStorage(storage);
    const media = fakeMedia(false);
    const doc = fakeDocument();
    const store = createThemeStore(media.match, () => doc);
    media.light = true;
    media.listeners.forEach((f) => f());
    expect([store.getState().resolved, doc.classes.has('dark')]).toEqual(['light', false]);
    store.getState().setPreference('dark');
    expect([storage.getItem('kiv.desktop.theme.v1'), doc.attributes.get('data-theme'), doc.classes.has('dark')]).toEqual(['dark', 'dark', true]);
    media.listeners.forEach((f) => f());
    expect(store.getState().resolved).toBe('dark');
    store.getState().setPreference('system');
    expect([doc.attributes.has('data-theme'), store.getState().resolved]).toEqual([false, 'light']);
  });

  it('is dark without media queries', () => {
    installStorage(memoryStorage());
    expect(createThemeStore(undefined, () => undefined).getState().resolved).toBe('dark');
  });
});
