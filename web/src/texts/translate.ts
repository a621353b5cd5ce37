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
