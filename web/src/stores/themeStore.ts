// The theme preference, the theme in force and how it is applied to the document.
import { createStore } from 'zustand/vanilla';
import { useStore } from 'zustand';
import { readText, STORAGE_KEYS, writeText } from '../base/storage';

export type ThemePreference = 'system' | 'light' | 'dark';
export type ResolvedTheme = 'light' | 'dark';

export interface ThemeState {
  preference: ThemePreference;
  resolved: ResolvedTheme;
  setPreference(preference: ThemePreference): void;
}

const LIGHT_QUERY = '(prefers-color-scheme: light)';

export function parseThemePreference(stored: string | null): ThemePreference {
  return stored === 'light' || stored === 'dark' ? stored : 'system';
}

type MatchMedia = ((query: string) => MediaQueryList) | undefined;

function browserMatchMedia(): MatchMedia {
  return typeof window !== 'undefined' && typeof window.matchMedia === 'function' ? window.matchMedia.bind(window) : undefined;
}

export function resolveTheme(preference: ThemePreference, matchMedia: MatchMedia): ResolvedTheme {
  if (preference !== 'system') return preference;
  return matchMedia?.(LIGHT_QUERY).matches ? 'light' : 'dark';
}

export interface ThemeTarget {
  removeAttribute(name: string): void;
  setAttribute(name: string, value: string): void;
  classList: { toggle(name: string, force: boolean): unknown };
  style: { colorScheme: string };
}

export function applyTheme(target: ThemeTarget | undefined, preference: ThemePreference, resolved: ResolvedTheme): void {
  if (!target) return;
  if (preference === 'system') target.removeAttribute('data-theme');
  else target.setAttribute('data-theme', preference);
  target.classList.toggle('dark', resolved === 'dark');
  target.style.colorScheme = resolved;
}

function documentElement(): ThemeTarget | undefined {
  return typeof document === 'undefined' ? undefined : document.documentElement;
}

export function createThemeStore(matchMedia: MatchMedia = browserMatchMedia(), target: () => ThemeTarget | undefined = documentElement) {
  const preference = parseThemePreference(readText(STORAGE_KEYS.theme));
  const resolved = resolveTheme(preference, matchMedia);
  applyTheme(target(), preference, resolved);
  const store = createStore<ThemeState>()((set) => ({
    preference,
    resolved,
    setPreference(next) {
      writeText(STORAGE_KEYS.theme, next);
      const nextResolved = resolveTheme(next, matchMedia);
      applyTheme(target(), next, nextResolved);
      set({ preference: next, resolved: nextResolved });
    },
  }));
  // A change of the system's colour scheme resolves the current preference again.
  matchMedia?.(LIGHT_QUERY).addEventListener?.('change', () => {
    const current = store.getState().preference;
    const nextResolved = resolveTheme(current, matchMedia);
    applyTheme(target(), current, nextResolved);
    store.setState({ resolved: nextResolved });
  });
  return store;
}

export type ThemeStore = ReturnType<typeof createThemeStore>;

let store: ThemeStore | null = null;

export function themeStore(): ThemeStore {
  store ??= createThemeStore();
  return store;
}

export function useTheme<T>(select: (state: ThemeState) => T): T {
  return useStore(themeStore(), select);
}
