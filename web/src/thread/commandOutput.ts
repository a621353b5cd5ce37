// What a command printed: its standard output and error, or the first text its output holds,
// cut to the last 20 lines, and its exit code.
import { exitCodeOf } from './toolVerification';
import { dataOrSelf, isRecord, nonEmptyText, type ToolCallRecord } from './toolCallRecord';

export const COMMAND_OUTPUT_LINES = 20;

function outputText(output: unknown): string | undefined {
  const value = dataOrSelf(output);
  if (typeof value === 'string') return value;
  if (!isRecord(value)) return undefined;
  const streams = [value.stdout, value.stderr].filter((part): part is string => typeof part === 'string' && part !== '');
  if (streams.length) return streams.join('\n');
  const content = Array.isArray(value.content)
    ? value.content.filter((part) => isRecord(part) && part.type === 'text' && typeof part.text === 'string').map((part) => (part as { text: string }).text)
    : [];
  return nonEmptyText(value.output) ?? nonEmptyText(value.text) ?? (content.length ? content.join('\n') : undefined);
}

export interface CommandOutput {
  text: string;
  exitCode?: number;
}

export function commandOutput(call: ToolCallRecord): CommandOutput {
  const raw = outputText(call.error?.output ?? call.result?.output) ?? '';
  let lines = raw.replace(/\n$/, '').split('\n');
  if (call.status === 'failed' && /^Exit code:?\s*-?\d+\s*$/i.test(lines[0] ?? '')) lines = lines.slice(1);
  const exitCode = exitCodeOf(call);
  const text = raw === '' ? '' : lines.slice(-COMMAND_OUTPUT_LINES).join('\n');
  return exitCode === undefined ? { text } : { text, exitCode };
}
