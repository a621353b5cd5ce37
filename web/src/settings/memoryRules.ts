// The Memory tab's rules: which lines of a Markdown memory file are remembered entries,
// how an edited or deleted entry is written back, the About-you profile's shape, and how a
// failed write is told apart.
import { isObject } from '../stores/values';

export const PROFILE_LIMIT = 2_000;
export const ENTRY_LIMIT = 200;
export const INVALID_PROFILE = 'Invalid user profile';

export interface MemoryFile {
  name: string;
  content: string;
}

export interface MemoryEntry {
  file: MemoryFile;
  lineIndex: number;
  text: string;
}

// The content's lines, each with its own line end (the last may have none).
export function splitLines(content: string): string[] {
  return content.match(/[^\n]*\n|[^\n]+$/g) ?? [];
}

const FENCE = /^(`{3,}|~{3,})/;
const HEADING = /^#{1,6}\s/;
const RULE = /^(?:-{3,}|\*{3,}|_{3,})$/;
const LINK_DEFINITION = /^\[[^\]]*\]:/;
const LIST_MARKER = /^(?:[-*+] |\d+[.)] )/;
const MEMORY_FILE_LINK = /^\[[^\]]*\]\([^)\s]*\.md(?:#[^)\s]*)?\)$/;

function lineBody(line: string): string {
  return line.replace(/\r?\n$/, '');
}

// The shown text of a line that is kept: links and images keep their text, emphasis marks
// and code quotes go.
function plainText(body: string): string {
  return body
    .replace(/!?\[([^\]]*)\]\([^)]*\)/g, '$1')
    .replace(/\*\*|__/g, '')
    .replace(/`([^`]*)`/g, '$1')
    .trim();
}

export function memoryEntries(file: MemoryFile): MemoryEntry[] {
  const lines = splitLines(file.content);
  const entries: MemoryEntry[] = [];
  let index = 0;
  if (lines.length > 0 && lineBody(lines[0]).trim() === '---') {
    index = 1;
    while (index < lines.length && lineBody(lines[index]).trim() !== '---') index += 1;
    index += 1;
  }
  let fence: string | undefined;
  for (; index < lines.length; index += 1) {
    const trimmed = lineBody(lines[index]).trim();
    const run = FENCE.exec(trimmed)?.[1];
    if (fence !== undefined) {
      if (run !== undefined && run[0] === fence[0] && run.length >= fence.length) fence = undefined;
      continue;
    }
    if (run !== undefined) {
      fence = run;
      continue;
    }
    if (trimmed === '' || HEADING.test(trimmed) || RULE.test(trimmed) || trimmed.startsWith('![') || trimmed.startsWith('<') || LINK_DEFINITION.test(trimmed)) {
      continue;
    }
    const item = trimmed.replace(LIST_MARKER, '');
    if (MEMORY_FILE_LINK.test(item)) continue;
    const text = plainText(item);
    if (text !== '') entries.push({ file, lineIndex: index, text });
  }
  return entries;
}

interface LineParts {
  prefix: string;
  body: string;
  end: string;
}

// A line as its leading white space with list marker, its text and its line end.
function lineParts(line: string): LineParts {
  const end = /\r\n$/.test(line) ? '\r\n' : line.endsWith('\n') ? '\n' : '';
  const withoutEnd = line.slice(0, line.length - end.length);
  const prefix = /^\s*(?:[-*+] |\d+[.)] )?/.exec(withoutEnd)?.[0] ?? '';
  return { prefix, body: withoutEnd.slice(prefix.length), end };
}

// The draft an edit of the entry opens with: the line without its indent, marker and end.
export function entryDraft(entry: MemoryEntry): string {
  return lineParts(splitLines(entry.file.content)[entry.lineIndex] ?? '').body;
}

// The file with the entry's line replaced by the draft, keeping the old indent, list marker
// and line end.
export function rewriteEntry(entry: MemoryEntry, draft: string): string {
  const lines = splitLines(entry.file.content);
  const { prefix, end } = lineParts(lines[entry.lineIndex] ?? '');
  lines[entry.lineIndex] = prefix + draft + end;
  return lines.join('');
}

// The file without the entry's line and its line end.
export function removeEntry(entry: MemoryEntry): string {
  const lines = splitLines(entry.file.content);
  lines.splice(entry.lineIndex, 1);
  return lines.join('');
}

// A draft is saved only when it holds text on one line within the input's limit.
export function canSaveEntryDraft(draft: string): boolean {
  return draft.trim() !== '' && !/[\r\n]/.test(draft) && draft.length <= ENTRY_LIMIT;
}

// The About-you text, from a profile of exactly one text member `text` within the limit.
export function profileText(value: unknown): string {
  if (!isObject(value)) throw new Error(INVALID_PROFILE);
  const keys = Object.keys(value);
  if (keys.length !== 1 || keys[0] !== 'text' || typeof value.text !== 'string' || value.text.length > PROFILE_LIMIT) {
    throw new Error(INVALID_PROFILE);
  }
  return value.text;
}

export function profileTooLong(text: string): boolean {
  return text.length > PROFILE_LIMIT;
}

export function failureMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  if (isObject(error) && typeof error.message === 'string') return error.message;
  return String(error);
}

// A write refused because the stored text moved on since it was read.
export function isConflict(error: unknown): boolean {
  return /changed|conflict/i.test(failureMessage(error));
}

// The answer of `remember_memory`: anything but `ok: true` is a failure with its message.
export function checkRemembered(reply: unknown): void {
  if (isObject(reply) && reply.ok === true) return;
  const error = isObject(reply) && isObject(reply.error) ? reply.error : {};
  throw new Error(typeof error.message === 'string' && error.message !== '' ? error.message : 'Memory save failed');
}

// The tab's account key: "__local__" signed out, the user's id signed in, none while the
// sign-in state is unknown or failed.
export function memoryAccountKey(authStatus: string, userId: string | undefined): string | undefined {
  if (authStatus === 'signedOut') return '__local__';
  if (authStatus !== 'signedIn') return undefined;
  return userId !== undefined && userId.trim() !== '' ? userId : undefined;
}
