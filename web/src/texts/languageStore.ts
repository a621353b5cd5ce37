// The user's language preference and the locale it resolves to.
import { createStore } from 'zustand/vanilla';
import { useStore } from 'zustand';
import { parseLanguagePreference, resolveLocale, type LanguagePreference, type NavigatorLanguages } from './locale';
import type { Locale } from './tables';
import { readText, STORAGE_KEYS, writeText } from '../base/storage';

export interface LanguageState {
  preference: LanguagePreference;
  locale: Locale;
  setPreference(preference: LanguagePreference): void;
}

function browserLanguages(): NavigatorLanguages | undefined {
  return typeof navigator === 'undefined' ? undefined : navigator;
}

export function setDocumentLanguage(locale: Locale): void {
  if (typeof document !== 'undefined') document.documentElement.lang = locale;
}

export function createLanguageStore(languages: () => NavigatorLanguages | undefined = browserLanguages) {
  const preference = parseLanguagePreference(readText(STORAGE_KEYS.language));
  return createStore<LanguageState>()((set) => ({
    preference,
    locale: resolveLocale(preference, languages()),
    setPreference(next) {
      writeText(STORAGE_KEYS.language, next);
      const locale = resolveLocale(next, languages());
      set({ preference: next, locale });
      setDocumentLanguage(locale);
    },
  }));
}

export type LanguageStore = ReturnType<typeof createLanguageStore>;

let store: LanguageStore | null = null;

export function languageStore(): LanguageStore {
  store ??= createLanguageStore();
  return store;
}

// Tests start each case with a fresh store.
export function resetLanguageStore(): void {
  store = null;
}

export function currentLocale(): Locale {
  return languageStore().getState().locale;
}

export function useLanguage<T>(select: (state: LanguageState) => T): T {
  return useStore(languageStore(), select);
}
