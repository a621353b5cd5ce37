// One depth limit for every value the page takes from outside: answers and events of the
// shell, and JSON texts the model or a server wrote. A value nested deeper than the limit
// would overflow the stack of any recursive walk (canonical keys, masking, summaries,
// saving through JSON.stringify), so the part below the limit is replaced by the text
// "too deeply nested" once, where the value enters; everything past this point may walk
// values recursively.
//
// No value the system means to send comes near the limit: tool arguments, results,
// project trees and the page's stored conversations (about five levels of envelope
// around them) stay well under forty levels. The core accepts deeper values than this,
// so a value the page cut still saves.
import { t } from '../texts/t';

export const MAX_VALUE_DEPTH = 128;

type Container = Record<string, unknown> | unknown[];

function containerOf(value: unknown): Container | undefined {
  return typeof value === 'object' && value !== null ? (value as Container) : undefined;
}

// Whether a container sits deeper than the limit. The walk recurses at most to the limit.
function exceeds(value: unknown, depth: number): boolean {
  const container = containerOf(value);
  if (!container) return false;
  if (depth > MAX_VALUE_DEPTH) return true;
  if (Array.isArray(container)) return container.some((item) => exceeds(item, depth + 1));
  for (const key of Object.keys(container)) if (exceeds(container[key], depth + 1)) return true;
  return false;
}

function cut(value: unknown, depth: number, marker: string): unknown {
  const container = containerOf(value);
  if (!container) return value;
  if (depth > MAX_VALUE_DEPTH) return marker;
  if (Array.isArray(container)) return container.map((item) => cut(item, depth + 1, marker));
  // Own data properties only, so a key named "__proto__" stays a plain key.
  return Object.fromEntries(Object.keys(container).map((key) => [key, cut(container[key], depth + 1, marker)]));
}

// The value itself when it is within the limit, else a copy whose containers below the
// limit are the "too deeply nested" text.
export function boundDepth<T>(value: T): T {
  return exceeds(value, 1) ? (cut(value, 1, t('common.tooDeeplyNested')) as T) : value;
}

// JSON.parse for untrusted text (the parser itself is not recursive), bounded as above.
export function parseBoundedJson(text: string): unknown {
  return boundDepth(JSON.parse(text) as unknown);
}
