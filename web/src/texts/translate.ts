// Text lookup: the text of a key in one locale, else the English text, else the key, with
// "{name}" placeholders filled in one pass from the parameters that name them.
import { TEXT_TABLES, type Locale, type TextTable } from './tables';

export type TextParams = Readonly<Record<string, unknown>>;

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

export function fillPlaceholders(text: string, params: TextParams): string {
  return text.replace(PLACEHOLDER, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(params, name) ? String(params[name]) : whole,
  );
}

export function lookupText(
  tables: Readonly<Record<Locale, TextTable>>,
  locale: Locale,
  key: string,
  params?: TextParams,
): string {
  const text = tables[locale][key] ?? tables.en[key] ?? key;
  return params ? fillPlaceholders(text, params) : text;
}

export function translate(locale: Locale, key: string, params?: TextParams): string {
  return lookupText(TEXT_TABLES, locale, key, params);
}

// The text of a count: the key's "<key>One" form for a count the locale calls one (English
// has it for 1; Chinese has a single form), else the key's own, with `count` filled in (a
// count not known yet, such as a dash, takes the key's own form).
export function translateCount(locale: Locale, key: string, count: number | string, params: TextParams = {}): string {
  const one = `${key}One`;
  const isOne = typeof count === 'number' && new Intl.PluralRules(locale).select(count) === 'one';
  const form = isOne && TEXT_TABLES[locale][one] !== undefined ? one : key;
  return translate(locale, form, { count, ...params });
}
