// The tool-call record as the thread reads it, and small readers over its loose JSON parts.

export type JsonRecord = Record<string, unknown>;

export interface ToolCallError {
  title?: string;
  message?: string;
  hint?: string;
  code?: string;
  classification?: string;
  details?: unknown;
  envelope?: unknown;
  output?: unknown;
  outcome?: string;
  durationMs?: number;
  completedAt?: string;
}

export interface ToolCallResult {
  summary?: string;
  details?: unknown;
  output?: unknown;
  evidence?: { verified?: boolean; reason?: string; readbackTool?: string; expected?: unknown; actual?: unknown };
  durationMs?: number;
  completedAt?: string;
  [other: string]: unknown;
}

export interface ToolCallRecord {
  call: {
    id: string;
    name: string;
    displayName?: string;
    target?: string;
    arguments?: unknown;
    argumentsText?: string;
    startedAt?: string;
    preparing?: boolean;
  };
  status: 'running' | 'completed' | 'failed';
  awaiting?: boolean;
  progress?: { progress?: number; etaSeconds?: number; phase?: string; meta?: JsonRecord };
  result?: ToolCallResult;
  error?: ToolCallError;
  recovered?: boolean;
}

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
