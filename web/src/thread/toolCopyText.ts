// The texts a tool call's details show or copy: image data replaced, secrets masked, and
// the copy text listing each call's facts.
import type { Locale } from '../texts/tables';
import { formatDuration } from './formatting';
import { redactToolValue } from './secretMasking';
import { toolDisplayName, withoutServerPrefix } from './toolNames';
import { argsOf, isRecord, text, type ToolCallRecord } from './toolCallRecord';

export const IMAGE_SUPPLIED = '[image supplied to model]';
const IMAGE_DATA = /data:image\/[^;,\s]*;base64,/i;

const isImageTyped = (record: Record<string, unknown>) =>
  typeof record.type === 'string' && /image/i.test(record.type) || typeof record.mimeType === 'string' && record.mimeType.startsWith('image/');

// Image data in a value becomes a short note, so panels and copies never carry it.
export function withoutImageData(value: unknown): unknown {
  if (typeof value === 'string') return IMAGE_DATA.test(value) ? IMAGE_SUPPLIED : value;
  if (Array.isArray(value)) return value.map(withoutImageData);
  if (!isRecord(value)) return value;
  const image = isImageTyped(value);
  const out: Record<string, unknown> = {};
  for (const [key, entry] of Object.entries(value)) {
    out[key] = key === 'base64' || (image && key === 'data') ? IMAGE_SUPPLIED : withoutImageData(entry);
  }
  return out;
}

export function statusWord(call: ToolCallRecord): string {
  return call.recovered ? 'recovered' : call.status;
}

export function callDurationMs(call: ToolCallRecord): number | undefined {
  return call.result?.durationMs ?? call.error?.durationMs;
}

function callCopyText(call: ToolCallRecord, locale: Locale): string {
  const clean = withoutImageData({ arguments: call.call.arguments, output: call.result?.output ?? call.error?.output }) as Record<string, unknown>;
  const lines = [`${call.call.displayName || toolDisplayName(call.call.name, locale) || call.call.name} (${statusWord(call)})`];
  const add = (label: string, value: string | undefined) => {
    if (value !== undefined && value !== '') lines.push(`${label}: ${value}`);
  };
  add('Tool', call.call.name);
  add('Call ID', call.call.id);
  add('Target', call.call.target);
  if (call.call.arguments !== undefined) add('Arguments', JSON.stringify(redactToolValue(clean.arguments)));
  add('Duration', formatDuration(callDurationMs(call)));
  if (call.result?.evidence) add('Evidence', JSON.stringify(redactToolValue(call.result.evidence)));
  add('Result', call.result?.summary);
  if (clean.output !== undefined) add('Output', JSON.stringify(redactToolValue(clean.output)));
  if (call.error?.code) add('Error code', call.error.classification ? `${call.error.code} (${call.error.classification})` : call.error.code);
  add('Error', call.error?.message);
  add('Recovery', call.error?.hint);
  return lines.join('\n');
}

export function toolCopyText(calls: readonly ToolCallRecord[], locale: Locale): string {
  return calls.map((call) => callCopyText(call, locale)).join('\n\n');
}

const SCRIPT_TOOLS = new Set(['execute_raw_jsx', 'run_jsx', 'execute_jsx', 'ae_execute_raw_jsx']);

// The script or command a call runs, with the language to show it in.
export function scriptOf(call: ToolCallRecord): { code: string; language: 'shell' | 'extendscript' } | null {
  const args = argsOf(call);
  const name = withoutServerPrefix(call.call.name);
  if (name === 'exec_command' || name === 'Bash') {
    const command = text(args.command) ?? text(args.cmd);
    return command ? { code: command, language: 'shell' } : null;
  }
  if (SCRIPT_TOOLS.has(name) || args.script !== undefined || args.jsx !== undefined) {
    for (const key of ['script', 'jsx', 'code', 'source', 'expression']) {
      const value = text(args[key]);
      if (value && value.trim()) return { code: value, language: 'extendscript' };
    }
  }
  return null;
}
