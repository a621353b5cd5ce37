// Tool-call records for tests, built from the few fields a case cares about.
import type { ToolCallRecord } from '../engine/conversationEvents';

let nextId = 0;

export interface LooseToolCall {
  id?: string;
  status?: ToolCallRecord['status'];
  preparing?: boolean;
  startedAt?: string;
  result?: Record<string, unknown>;
  error?: Record<string, unknown>;
  recovered?: boolean;
  awaiting?: boolean;
}

export function toolCall(name: string, args: unknown = {}, more: LooseToolCall = {}): ToolCallRecord {
  nextId += 1;
  const { id = `c${nextId}`, status = 'completed', preparing, startedAt = '2026-01-01T00:00:00.000Z', ...rest } = more;
  return {
    call: { id, name, displayName: '', arguments: args, startedAt, ...(preparing ? { preparing } : {}) },
    status,
    ...rest,
  } as ToolCallRecord;
}
