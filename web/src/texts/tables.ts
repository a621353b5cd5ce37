// The two text tables, English and Simplified Chinese, with the same keys.
import en from './en.json';
import zhCN from './zh-CN.json';

export type Locale = 'en' | 'zh-CN';
export type TextTable = Readonly<Record<string, string>>;

export const TEXT_TABLES: Readonly<Record<Locale, TextTable>> = { en, 'zh-CN': zhCN };
