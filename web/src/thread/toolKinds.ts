// Kinds of tool calls (skill, read, write, command) and what each shows: its label and the
// files it touched with their line ranges and change counts.
import { withoutServerPrefix } from './toolNames';
import { argsOf, dataOrSelf, isPositiveInteger, isRecord, nonEmptyText, text, type ToolCallRecord } from './toolCallRecord';
import { isInternalPath, resolveToolPath } from './toolPaths';
import { lastPathSegment } from './localPaths';

export type ToolKind = 'skill' | 'read' | 'write' | 'command';

export interface ToolFile {
  path: string;
  label: string;
  range?: { start: number; end: number };
  added?: number;
  removed?: number;
}

export interface ToolKindView {
  kind: ToolKind;
  label: string;
  directory?: string;
  files: ToolFile[];
  // A write that named a path or a patch (even when only internal files remain).
  hadTarget?: boolean;
}

export function toolKind(call: ToolCallRecord): ToolKind | null {
  const name = withoutServerPrefix(call.call.name);
  switch (name) {
    case 'Skill':
      return 'skill';
    case 'kiv_read_skill':
      return argsOf(call).file !== undefined ? 'read' : 'skill';
    case 'Read':
    case 'read_file':
    case 'kiv_read_skill_file':
      return 'read';
    case 'Write':
    case 'Edit':
    case 'apply_patch':
      return 'write';
    case 'Bash':
    case 'exec_command':
      return 'command';
    default:
      return null;
  }
}

// Lines of a text; a final line break does not count, the empty text has none.
export function lineCount(value: string): number {
  if (value === '') return 0;
  return value.replace(/\n$/, '').split('\n').length;
}

export function commandText(call: ToolCallRecord): string {
  const args = argsOf(call);
  return text(args.command) ?? text(args.cmd) ?? '';
}

function commandTokens(command: string): string[] {
  return [...command.matchAll(/"([^"]*)"|'([^']*)'|(\S+)/g)].map((match) => match[1] ?? match[2] ?? match[3]);
}

function commandLabel(call: ToolCallRecord): string {
  const description = nonEmptyText(argsOf(call).description);
  if (description) return description;
  const tokens = commandTokens(commandText(call));
  if (!tokens.length) return '';
  const program = lastPathSegment(tokens[0]);
  const file = tokens.slice(1).find((token) => !token.startsWith('-') && /\.[A-Za-z0-9]+$/.test(token));
  return file ? `${program} ${lastPathSegment(file)}` : program;
}

function skillLabel(call: ToolCallRecord): string {
  const args = argsOf(call);
  const named = nonEmptyText(args.skill) ?? nonEmptyText(args.name);
  if (named) {
    const segment = lastPathSegment(named);
    return segment.slice(segment.lastIndexOf(':') + 1);
  }
  const output = dataOrSelf(call.result?.output);
  const skill = isRecord(output) && isRecord(output.skill) ? output.skill : undefined;
  return text(skill?.name) ?? '';
}

function patchFiles(patch: string): ToolFile[] {
  const files: ToolFile[] = [];
  let open: ToolFile | undefined;
  for (const line of patch.split('\n')) {
    const header = /^\*\*\* (?:Add|Update|Delete) File: (.+)$/.exec(line);
    if (header) {
      open = { path: header[1].trim(), label: lastPathSegment(header[1].trim()), added: 0, removed: 0 };
      files.push(open);
      continue;
    }
    const move = /^\*\*\* Move to: (.+)$/.exec(line);
    if (move && open) {
      open.path = move[1].trim();
      open.label = lastPathSegment(open.path);
    } else if (open && line.startsWith('+')) open.added = (open.added ?? 0) + 1;
    else if (open && line.startsWith('-')) open.removed = (open.removed ?? 0) + 1;
  }
  return files;
}

function readRange(call: ToolCallRecord): ToolFile['range'] {
  const args = argsOf(call);
  if (args.offset === undefined && args.limit === undefined) return undefined;
  const start = isPositiveInteger(args.offset) ? args.offset : 1;
  const output = call.result?.output;
  const file = isRecord(output) && isRecord(output.file) ? output.file : output;
  const lines = isRecord(file) && typeof file.numLines === 'number' ? file.numLines : isPositiveInteger(args.limit) ? args.limit : undefined;
  return lines === undefined ? undefined : { start, end: start + lines - 1 };
}

function filePath(call: ToolCallRecord): string | undefined {
  const args = argsOf(call);
  const name = withoutServerPrefix(call.call.name);
  const raw = nonEmptyText(args.file_path) ?? nonEmptyText(args.path) ?? (name === 'kiv_read_skill' ? nonEmptyText(args.file) : undefined);
  return raw === undefined ? undefined : resolveToolPath(raw, text(args.workdir));
}

export function toolKindView(call: ToolCallRecord): ToolKindView | null {
  const kind = toolKind(call);
  if (!kind) return null;
  const name = withoutServerPrefix(call.call.name);
  const args = argsOf(call);
  if (kind === 'skill') {
    const output = dataOrSelf(call.result?.output);
    const directory = isRecord(output) ? text(output.skillDir) : undefined;
    return { kind, label: skillLabel(call), ...(directory ? { directory } : {}), files: [] };
  }
  if (kind === 'command') return { kind, label: commandLabel(call), files: [] };
  if (name === 'apply_patch') {
    const patch = text(args.patch);
    const files = patch ? patchFiles(patch).filter((file) => !isInternalPath(file.path)) : [];
    return { kind, label: files[0]?.label ?? '', files, hadTarget: patch !== undefined };
  }
  const path = filePath(call);
  if (path === undefined) return { kind, label: '', files: [] };
  const file: ToolFile = { path, label: lastPathSegment(path) };
  if (kind === 'read') {
    const range = readRange(call);
    if (range) file.range = range;
    return { kind, label: file.label, files: [file] };
  }
  if (name === 'Write' && typeof args.content === 'string') file.added = lineCount(args.content);
  if (name === 'Edit') {
    if (typeof args.new_string === 'string') file.added = lineCount(args.new_string);
    if (typeof args.old_string === 'string') file.removed = lineCount(args.old_string);
  }
  const files = isInternalPath(path) ? [] : [file];
  return { kind, label: files[0]?.label ?? '', files, hadTarget: true };
}
