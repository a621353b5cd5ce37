// Keeping secrets out of what a tool call shows or exports: the values of keys that name a
// secret become bullets, and the on-screen redaction also caps nesting and list lengths.

export const SECRET_MASK = '••••';

// Keys whose values are never shown or written out (any case, "-" or "_" between words).
const SECRET_KEY = /token|secret|passw(?:or)?d|api[-_]?key|authorization|cookie|credential|private[-_]?key|session/i;
// The shorter list the one-line argument summaries use.
const SUMMARY_SECRET_KEY = /token|secret|password|api[-_]?key|authorization/i;

const MAX_DEPTH = 2;
const MAX_LIST_ENTRIES = 8;

export function isSecretKey(key: string): boolean {
  return SECRET_KEY.test(key);
}

export function isSummarySecretKey(key: string): boolean {
  return SUMMARY_SECRET_KEY.test(key);
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

interface WalkLimits {
  maxDepth: number;
  maxListEntries: number;
}

function walk(value: unknown, depth: number, limits: WalkLimits): unknown {
  if (Array.isArray(value)) {
    if (depth > limits.maxDepth) return `[${value.length}]`;
    return value.slice(0, limits.maxListEntries).map((item) => walk(item, depth + 1, limits));
  }
  if (isPlainObject(value)) {
    if (depth > limits.maxDepth) return '{…}';
    const out: Record<string, unknown> = {};
    for (const [key, item] of Object.entries(value)) {
      out[key] = isSecretKey(key) ? SECRET_MASK : walk(item, depth + 1, limits);
    }
    return out;
  }
  return value;
}

// The value with every secret-named key's value replaced, at any depth, nothing cut.
export function maskSecretValues(value: unknown): unknown {
  return walk(value, 0, { maxDepth: Infinity, maxListEntries: Infinity });
}

// The value as a tool-call panel shows it: secrets masked, lists cut to 8 entries, and
// lists or objects nested more than two levels deep shown as "[n]" or "{…}".
export function redactToolValue(value: unknown): unknown {
  return walk(value, 0, { maxDepth: MAX_DEPTH, maxListEntries: MAX_LIST_ENTRIES });
}
