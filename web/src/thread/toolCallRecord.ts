// The tool-call record the conversation engine keeps, and small readers over its loose JSON
// parts.

export type JsonRecord = Record<string, unknown>;

export type { ToolCallError, ToolCallRecord, ToolCallResult } from '../engine/conversationEvents';
import type { ToolCallRecord } from '../engine/conversationEvents';

export function isRecord(value: unknown): value is JsonRecord {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function argsOf(call: ToolCallRecord): JsonRecord {
  return isRecord(call.call.arguments) ? call.call.arguments : {};
}

export function text(value: unknown): string | undefined {
  return typeof value === 'string' ? value : undefined;
}

export function nonEmptyText(value: unknown): string | undefined {
  return typeof value === 'string' && value !== '' ? value : undefined;
}

// The call's output, and its `data` when that is an object.
export function outputOf(call: ToolCallRecord): unknown {
  return call.result?.output;
}

export function dataOrSelf(value: unknown): unknown {
  return isRecord(value) && isRecord(value.data) ? value.data : value;
}

export function isPositiveInteger(value: unknown): value is number {
  return typeof value === 'number' && Number.isInteger(value) && value > 0;
}

// The read-back evidence of a completed call, when it has one.
export function evidenceOf(call: ToolCallRecord): { verified?: unknown } | undefined {
  const evidence = call.result?.evidence;
  return isRecord(evidence) ? evidence : undefined;
}
