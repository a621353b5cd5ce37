// The operations of a batch call, one view each, with its status, target and error.
import { withoutServerPrefix } from './toolNames';
import { argumentsTargetText } from './targetText';
import { argsOf, dataOrSelf, isRecord, nonEmptyText, text, type JsonRecord, type ToolCallRecord } from './toolCallRecord';

export type BatchStatus = 'completed' | 'failed' | 'running' | 'skipped';

export interface BatchOpView {
  index: number;
  tool: string;
  ok: boolean;
  status: BatchStatus;
  action?: string;
  target?: string;
  error?: JsonRecord;
  errorCode?: string;
  verified?: boolean;
  superseded?: boolean;
}

export const isBatchCall = (call: ToolCallRecord) => withoutServerPrefix(call.call.name).replace(/^ae[_-]/i, '') === 'batch_ops';

function resultOps(call: ToolCallRecord): JsonRecord[] | undefined {
  const source = call.status === 'failed' ? (call.error?.output ?? call.result?.output) : call.result?.output;
  const data = dataOrSelf(source);
  const ops = isRecord(data) && Array.isArray(data.ops) ? data.ops : isRecord(source) && Array.isArray(source.ops) ? source.ops : undefined;
  return ops?.filter(isRecord);
}

function layerOrComp(result: JsonRecord | undefined): string | undefined {
  const data = isRecord(result?.data) ? result.data : undefined;
  for (const key of ['layer', 'comp']) {
    const entry = data?.[key];
    if (isRecord(entry)) return nonEmptyText(entry.name) ?? (entry.id !== undefined ? `#${String(entry.id)}` : undefined);
  }
  return undefined;
}

export function batchOps(call: ToolCallRecord): BatchOpView[] {
  const results = resultOps(call);
  const byIndex = new Map<number, JsonRecord>();
  results?.forEach((result, position) => byIndex.set(typeof result.index === 'number' ? result.index : position, result));
  const requested = Array.isArray(argsOf(call).ops) ? (argsOf(call).ops as unknown[]) : [];
  const count = requested.length || results?.length || 0;
  const views: BatchOpView[] = [];
  for (let index = 0; index < count; index += 1) {
    const op = isRecord(requested[index]) ? (requested[index] as JsonRecord) : {};
    const result = byIndex.get(index) ?? (requested.length ? undefined : results?.[index]);
    const args = isRecord(op.args) ? op.args : {};
    let status: BatchStatus;
    if (result && (result.notRun || result.skipped)) status = 'skipped';
    else if (result && result.ok === true && !result.error) status = 'completed';
    else if (result) status = 'failed';
    else if (call.status === 'running') status = 'running';
    else if (results?.length || call.status === 'failed') status = 'skipped';
    else status = 'completed';
    const verification = isRecord(result?.verification) ? result.verification : undefined;
    const error = isRecord(result?.error) ? result.error : verification?.code && !result?.superseded ? verification : undefined;
    const effect = isRecord(result?.data) && isRecord(result.data.effect) ? result.data.effect : undefined;
    const target =
      nonEmptyText(args.name) ?? nonEmptyText(args.effectName) ?? nonEmptyText(effect?.name) ?? (argumentsTargetText(args) || layerOrComp(result));
    views.push({
      index,
      tool: text(op.tool) ?? text(result?.tool) ?? 'op',
      ok: result?.ok === true,
      status,
      ...(text(op.action ?? args.action) ? { action: text(op.action ?? args.action) } : {}),
      ...(target ? { target } : {}),
      ...(error ? { error, errorCode: text(error.code) } : {}),
      ...(isRecord(result?.verification) && typeof result.verification.verified === 'boolean' ? { verified: result.verification.verified } : {}),
      ...(result?.superseded ? { superseded: true } : {}),
    });
  }
  return views;
}

export function stepCount(call: ToolCallRecord): number {
  return isBatchCall(call) ? Math.max(1, batchOps(call).length) : 1;
}
