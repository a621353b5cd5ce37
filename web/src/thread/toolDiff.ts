// The changes of a write call as diff lines.
import { withoutServerPrefix } from './toolNames';
import { dataOrSelf, isRecord, type ToolCallRecord } from './toolCallRecord';
import { isInternalPath } from './toolPaths';

const splitLines = (value: string) => value.replace(/\n$/, '').split('\n');

function patchDiff(patch: string): string[] {
  const lines: string[] = [];
  let internal = false;
  for (const line of splitLines(patch)) {
    const header = /^\*\*\* (?:Add|Update|Delete) File: (.+)$/.exec(line);
    if (header) internal = isInternalPath(header[1].trim());
    if (line.startsWith('*** ') || internal) continue;
    lines.push(line);
  }
  return lines;
}

export function toolDiff(call: ToolCallRecord): string[] | null {
  const args = call.call.arguments;
  if (!isRecord(args)) return null;
  const name = withoutServerPrefix(call.call.name);
  const output = dataOrSelf(call.result?.output);
  const outputRecord = isRecord(output) ? output : {};
  if ((name === 'Write' || name === 'Edit') && Array.isArray(outputRecord.structuredPatch) && outputRecord.structuredPatch.length) {
    return outputRecord.structuredPatch.flatMap((hunk) => (isRecord(hunk) && Array.isArray(hunk.lines) ? hunk.lines.map(String) : []));
  }
  if (name === 'Write' && typeof args.content === 'string') {
    const before = typeof outputRecord.originalFile === 'string' && outputRecord.originalFile !== '' ? splitLines(outputRecord.originalFile) : [];
    const after = typeof outputRecord.content === 'string' ? outputRecord.content : args.content;
    return [...before.map((line) => `-${line}`), ...splitLines(after).map((line) => `+${line}`)];
  }
  if (name === 'Edit' && typeof args.old_string === 'string' && typeof args.new_string === 'string') {
    return [...splitLines(args.old_string).map((line) => `-${line}`), ...splitLines(args.new_string).map((line) => `+${line}`)];
  }
  if (name === 'apply_patch' && typeof args.patch === 'string') return patchDiff(args.patch);
  return null;
}
