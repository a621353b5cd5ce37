// Three-way merge of one synced object by its name: the Dock button by button, the profile
// by the lines of its text, and a memory file by its lines, keeping its front matter.
import { mergeDocks } from '../../engine/dock/dockMerge';
import { isObject } from '../../stores/values';
import { mergeLines } from './lineMerge';

export const INVALID_PROFILE = 'Invalid memory profile';

// A leading block from a line "---" to the next line "---" and that line's end.
const FRONT_MATTER = /^---\r?\n(?:[^\n]*\n)*?---(?:\r?\n|$)/;

export function frontMatterOf(text: string): string {
  return FRONT_MATTER.exec(text)?.[0] ?? '';
}

export function profileText(json: string): string {
  const value: unknown = JSON.parse(json);
  if (!isObject(value) || typeof value.text !== 'string') throw new Error(INVALID_PROFILE);
  return value.text;
}

export const profileJson = (text: string) => JSON.stringify({ text });

function mergeMemoryFile(base: string | null, local: string, remote: string): string {
  const front = frontMatterOf(local) || frontMatterOf(remote);
  const body = (text: string) => text.slice(frontMatterOf(text).length);
  return front + mergeLines(base === null ? null : body(base), body(local), body(remote));
}

// `base` null: the two sides share no earlier version.
export function mergeObject(name: string, base: string | null, local: string, remote: string): string {
  if (name === 'dock') return mergeDocks(base, local, remote);
  if (name === 'profile') {
    return profileJson(mergeLines(base === null ? null : profileText(base), profileText(local), profileText(remote)));
  }
  return mergeMemoryFile(base, local, remote);
}
