// One-line summaries of tool inputs and outputs: at most 12 items joined by " · ", paths in
// backticks (shown as chips), secrets as bullets; plugin calls get a shorter, stricter one.
import { isAbsoluteLocalPath } from './localPaths';
import { isSummarySecretKey, maskSecretValues, SECRET_MASK } from './secretMasking';
import { isRecord } from './toolCallRecord';

export const SUMMARY_ITEMS = 12;
export const PLUGIN_SUMMARY_ITEMS = 3;
const MAX_DEPTH = 3;

export function cutText(value: string, length: number): string {
  const points = Array.from(value);
  return points.length <= length ? value : `${points.slice(0, length - 1).join('')}…`;
}

const formatNumber = (value: number) => (Number.isInteger(value) ? String(value) : value.toFixed(2));

export interface SummaryOptions {
  nested?: boolean;
  skipKeys?: readonly string[];
  limit?: number;
}

export function summarizeValue(value: unknown, { nested = false, skipKeys = [], limit = SUMMARY_ITEMS }: SummaryOptions = {}): string {
  if (typeof value === 'string') {
    if (isAbsoluteLocalPath(value)) return `\`${value}\``;
    return cutText(value, 240);
  }
  const items: string[] = [];
  let full = false;
  const add = (item: string) => {
    if (full || items.includes(item)) return;
    if (items.length === limit) {
      full = true;
      return;
    }
    items.push(item);
  };
  const walk = (node: unknown, depth: number) => {
    if (full) return;
    if (typeof node === 'string') {
      if (node.trim()) add(isAbsoluteLocalPath(node) ? `\`${node}\`` : cutText(node, 80));
    } else if (typeof node === 'number' || typeof node === 'boolean') {
      add(typeof node === 'number' ? formatNumber(node) : String(node));
    } else if (Array.isArray(node)) {
      if (node.length && node.every((entry) => typeof entry === 'number')) add(`[${node.map(formatNumber).join(', ')}]`);
      else if (nested && depth < MAX_DEPTH) node.forEach((entry) => walk(entry, depth + 1));
    } else if (isRecord(node) && (depth === 0 || (nested && depth < MAX_DEPTH))) {
      for (const [key, entry] of Object.entries(node)) {
        if (depth === 0 && skipKeys.includes(key)) continue;
        if (isSummarySecretKey(key)) add(SECRET_MASK);
        else walk(entry, depth + 1);
      }
    }
  };
  walk(value, 0);
  const joined = items.join(' · ');
  return full ? `${joined} · …` : joined;
}

const PLUGIN_DROPPED_KEY = /id$|path|file|script|command|^cmd$/i;

function withoutPluginKeys(value: unknown): unknown {
  if (Array.isArray(value)) return value.filter((entry) => !(typeof entry === 'string' && isAbsoluteLocalPath(entry))).map(withoutPluginKeys);
  if (!isRecord(value)) return value;
  const out: Record<string, unknown> = {};
  for (const [key, entry] of Object.entries(value)) {
    if (PLUGIN_DROPPED_KEY.test(key)) continue;
    if (typeof entry === 'string' && isAbsoluteLocalPath(entry)) continue;
    out[key] = withoutPluginKeys(entry);
  }
  return out;
}

export function pluginSummary(value: unknown): string {
  const masked = withoutPluginKeys(maskSecretValues(value));
  if (typeof masked === 'string' && isAbsoluteLocalPath(masked)) return '';
  return cutText(summarizeValue(masked, { limit: PLUGIN_SUMMARY_ITEMS }), 80);
}
