// What the text before the caret asks for: a slash query (the SlashMenu) or an "@t" time
// entry. Atoms count as U+FFFC, so neither rule reaches across a chip.

export interface CaretQuery {
  // Offset of the "/" or "@" inside the paragraph text.
  start: number;
  text: string;
}

const SLASH_QUERY = /(?:^|\s)\/([^\s/\uFFFC]{0,40})$/u;
const TIME_ENTRY = /(?:^|\s)(@t(?:[ \t][^\uFFFC\n]*)?)$/u;

export function slashQuery(before: string): CaretQuery | undefined {
  const match = SLASH_QUERY.exec(before);
  if (!match) return undefined;
  return { start: before.length - match[1].length - 1, text: match[1] };
}

export function timeEntry(before: string): CaretQuery | undefined {
  const match = TIME_ENTRY.exec(before);
  if (!match) return undefined;
  return { start: before.length - match[1].length, text: match[1] };
}

export function isBareTimeEntry(entry: CaretQuery): boolean {
  return entry.text.trim() === '@t';
}
