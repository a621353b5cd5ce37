// Resolving the locale from the user's language preference and the web view's languages.
import type { Locale } from './tables';

export type LanguagePreference = 'system' | 'zh-CN' | 'en';

export function parseLanguagePreference(stored: string | null | undefined): LanguagePreference {
  return stored === 'zh-CN' || stored === 'en' ? stored : 'system';
}

// True for a language tag that begins with "zh" as a whole word (zh, zh-TW, zh_Hant).
export function isChineseTag(tag: string): boolean {
  return /^zh(?![A-Za-z0-9])/i.test(tag);
}

export interface NavigatorLanguages {
  languages?: readonly string[];
  language?: string;
}

export function firstPreferredLanguage(nav: NavigatorLanguages | undefined): string {
  return nav?.languages?.[0] ?? nav?.language ?? 'en';
}

export function resolveLocale(preference: LanguagePreference, nav: NavigatorLanguages | undefined): Locale {
  if (preference !== 'system') return preference;
  return isChineseTag(firstPreferredLanguage(nav)) ? 'zh-CN' : 'en';
}
