// `t` for code outside components (the locale at the moment of the call) and `useT` for
// components, which re-render when the locale changes.
import { currentLocale, useLanguage } from './languageStore';
import type { Locale } from './tables';
import { translate, translateCount, type TextParams } from './translate';

export function t(key: string, params?: TextParams): string {
  return translate(currentLocale(), key, params);
}

export function useT(): (key: string, params?: TextParams) => string {
  const locale: Locale = useLanguage((state) => state.locale);
  return (key, params) => translate(locale, key, params);
}

export function useCountT(): (key: string, count: number | string, params?: TextParams) => string {
  const locale: Locale = useLanguage((state) => state.locale);
  return (key, count, params) => translateCount(locale, key, count, params);
}
