// The Dock's icon library: named static icons with aliases, loaded on first use. Names are
// offered to the agent as "quorix:" + the icon's name; a search forgives partial names and
// small typos.
import { isObject, type JsonObject } from '../../stores/values';
import { CodedToolError, invalidArgument } from './codedError';

export const ICON_PREFIX = 'quorix:';

export interface IconSet {
  icons: Record<string, { body: string; width?: number; height?: number }>;
  aliases?: Record<string, { parent: string }>;
  width?: number;
  height?: number;
}

export interface RankedIcon {
  name: string;
  matched: boolean;
  score: number;
}

let loading: Promise<IconSet> | undefined;

// The set is large; it is fetched once, the first time an icon is looked up.
export function loadIconSet(): Promise<IconSet> {
  loading ??= import('@iconify-json/lucide/icons.json').then((module) => (module.default ?? module) as unknown as IconSet);
  return loading;
}

function editDistance(a: string, b: string): number {
  let previous = Array.from({ length: b.length + 1 }, (_, index) => index);
  for (let i = 1; i <= a.length; i += 1) {
    const current = [i];
    for (let j = 1; j <= b.length; j += 1) {
      current[j] = Math.min(previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (a[i - 1] === b[j - 1] ? 0 : 1));
    }
    previous = current;
  }
  return previous[b.length];
}

function withoutPrefix(query: string): string {
  const lower = query.toLowerCase();
  return lower.startsWith(ICON_PREFIX) ? lower.slice(ICON_PREFIX.length) : lower;
}

export function queryTokens(query: string): string[] {
  return withoutPrefix(query).split(/[^a-z0-9]+/).filter((token) => token !== '');
}

function tokenCost(parts: string[], token: string): number {
  let best = Infinity;
  for (const part of parts) {
    const cost = part === token ? 0 : part.includes(token) ? 0.25 : 1 + editDistance(part, token);
    best = Math.min(best, cost);
  }
  return best;
}

const englishOrder = new Intl.Collator('en');

export function rankIcons(set: IconSet, query: string): RankedIcon[] {
  const tokens = queryTokens(query);
  const queryLength = withoutPrefix(query).length;
  const names = [...Object.keys(set.icons), ...Object.keys(set.aliases ?? {})];
  const ranked = names.map((name) => {
    const parts = name.split('-');
    let matched = tokens.length > 0;
    let score = Math.abs(name.length - queryLength) / 1000;
    for (const token of tokens) {
      const cost = tokenCost(parts, token);
      if (cost > 1 + Math.max(1, Math.floor(token.length / 3))) matched = false;
      score += cost;
    }
    return { name: ICON_PREFIX + name, matched, score };
  });
  return ranked.sort((a, b) => a.score - b.score || englishOrder.compare(a.name, b.name));
}

const QUERY_HINT = 'Use 1–64 English keyword characters, for example scan, locate, text, align, function or eraser.';
const MAX_LIMIT = 12;

export async function findDockIcons(args: JsonObject, loadSet: () => Promise<IconSet> = loadIconSet): Promise<{ name: string }[]> {
  for (const key of Object.keys(args)) {
    if (key !== 'query' && key !== 'limit') throw invalidArgument(key, 'unknown_field', 'Only supply query and optional limit.');
  }
  const { query } = args;
  if (typeof query !== 'string' || query.trim() === '' || query.length > 64 || !/^[A-Za-z0-9 :_-]+$/.test(query)) {
    throw invalidArgument('query', 'icon_query', QUERY_HINT);
  }
  const limit = args.limit ?? MAX_LIMIT;
  if (!Number.isInteger(limit) || (limit as number) < 1 || (limit as number) > MAX_LIMIT) {
    throw invalidArgument('limit', 'icon_limit', 'Use an integer from 1 to 12, or omit limit.');
  }
  const set = await loadSet();
  const trimmed = query.trim();
  const found = rankIcons(set, trimmed).filter((icon) => icon.matched);
  if (found.length > 0) return found.slice(0, limit as number).map((icon) => ({ name: icon.name }));
  const tokens = queryTokens(trimmed);
  if (tokens.length === 0) throw invalidArgument('query', 'icon_query', 'Call dock_find_icon with an English action word such as scan or text.');
  const candidates = [...new Set(tokens.flatMap((token) => rankIcons(set, token).slice(0, 2).map((icon) => icon.name)))];
  const hint = 'Call dock_find_icon with a simpler English action word, or choose a name from error.details.candidates.';
  throw new CodedToolError('DOCK_ICON_NOT_FOUND', '没有找到合适的图标。', { received: { query }, candidates }, hint);
}

// The icon an icon or alias name stands for, following aliases to their parent.
export function iconOf(set: IconSet, name: string): { body: string; width: number; height: number } | 'unknown' | 'alias' {
  const aliases = set.aliases ?? {};
  if (!Object.hasOwn(set.icons, name) && !Object.hasOwn(aliases, name)) return 'unknown';
  const seen = new Set<string>();
  let current = name;
  while (!Object.hasOwn(set.icons, current)) {
    const alias = aliases[current];
    if (!isObject(alias) || seen.has(current)) return 'alias';
    seen.add(current);
    current = alias.parent;
  }
  const icon = set.icons[current];
  return { body: icon.body, width: icon.width ?? set.width ?? 24, height: icon.height ?? set.height ?? 24 };
}
