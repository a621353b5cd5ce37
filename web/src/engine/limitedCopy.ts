// Limited copies of tool outputs, so that a conversation never stores inline images or
// megabytes of command output: data URLs are replaced and large results reduced to what
// the thread shows.
import { isObject, type JsonObject } from '../stores/values';

export const TOOL_OUTPUT_LIMIT = 4000;
export const STRIPPED_DATA_URL = '[stripped data URL]';
const DATA_URL_DEPTH = 6;
const TAIL_LINES = 20;
const BATCH_OPS = 50;
const OP_TEXT_LIMIT = 240;
const DATA_URL = /^data:(?:[^,;]*)(?:;[^,]*)?,/i;

export function isDataUrl(value: unknown): boolean {
  return typeof value === 'string' && DATA_URL.test(value);
}

// Replaces data URLs down to nesting depth `maxDepth` (the value itself is depth 0).
export function stripDataUrls(value: unknown, maxDepth = DATA_URL_DEPTH, depth = 0): unknown {
  if (typeof value === 'string') return isDataUrl(value) ? STRIPPED_DATA_URL : value;
  if (depth >= maxDepth) return value;
  if (Array.isArray(value)) return value.map((item) => stripDataUrls(item, maxDepth, depth + 1));
  if (isObject(value)) {
    const copy: JsonObject = {};
    for (const [key, member] of Object.entries(value)) copy[key] = stripDataUrls(member, maxDepth, depth + 1);
    return copy;
  }
  return value;
}

function jsonText(value: unknown): string {
  return JSON.stringify(value) ?? '';
}

function lastLines(text: string): string {
  return text.replace(/\n$/, '').split('\n').slice(-TAIL_LINES).join('\n');
}

function cut(text: string): string {
  return text.slice(0, OP_TEXT_LIMIT);
}

function headOfJson(value: unknown): string {
  return `${jsonText(value).slice(0, TOOL_OUTPUT_LIMIT)}…`;
}

function named(value: unknown, keys: readonly string[]): JsonObject | undefined {
  if (!isObject(value)) return undefined;
  const kept: JsonObject = {};
  for (const key of keys) if (value[key] !== undefined) kept[key] = value[key];
  return kept;
}

function limitedOp(op: unknown): unknown {
  if (!isObject(op)) return op;
  const kept: JsonObject = {};
  for (const key of ['index', 'ok', 'notRun', 'verified', 'superseded']) if (op[key] !== undefined) kept[key] = op[key];
  if (op.tool !== undefined) kept.tool = typeof op.tool === 'string' ? cut(op.tool) : op.tool;
  if (typeof op.error === 'string') kept.error = cut(op.error);
  else if (isObject(op.error)) kept.error = named(op.error, ['code', 'message']);
  const verification = named(op.verification, ['code', 'message']);
  if (verification) kept.verification = verification;
  if (isObject(op.data)) {
    const data: JsonObject = {};
    const layer = named(op.data.layer, ['name', 'id']);
    const comp = named(op.data.comp, ['name', 'id']);
    const effect = named(op.data.effect, ['name']);
    if (layer) data.layer = layer;
    if (comp) data.comp = comp;
    if (effect) data.effect = effect;
    kept.data = data;
  }
  return kept;
}

// The copy of a tool output that a conversation event keeps.
export function limitedToolOutput(value: unknown): unknown {
  const stripped = stripDataUrls(value);
  if (jsonText(stripped).length <= TOOL_OUTPUT_LIMIT) return stripped;
  if (!isObject(stripped)) return headOfJson(stripped);
  if (typeof stripped.stdout === 'string' || typeof stripped.stderr === 'string') {
    const kept: JsonObject = {};
    if (typeof stripped.stdout === 'string') kept.stdout = lastLines(stripped.stdout);
    if (typeof stripped.stderr === 'string') kept.stderr = lastLines(stripped.stderr);
    const exitCode = stripped.exitCode ?? stripped.exit_code;
    if (exitCode !== undefined) kept.exitCode = exitCode;
    return kept;
  }
  if (Array.isArray(stripped.structuredPatch)) return { structuredPatch: stripped.structuredPatch };
  if (!Array.isArray(stripped.ops)) return headOfJson(stripped);
  const batch: JsonObject = { ops: stripped.ops.slice(0, BATCH_OPS).map(limitedOp) };
  if (Array.isArray(stripped.snapshots)) batch.snapshots = stripped.snapshots.slice(0, BATCH_OPS).map(limitedOp);
  batch.detail = headOfJson(stripped);
  return batch;
}
