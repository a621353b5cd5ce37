// The page-wide remembered caret: where in the value the next inserted mention goes. The
// editor updates it on focus and on every selection change; `insertAtCaret` consumes it.

export interface CaretRange {
  from: number;
  to: number;
}

let remembered: CaretRange | null = null;

export function rememberCaret(range: CaretRange | null): void {
  remembered = range;
}

export function rememberedCaret(): CaretRange | null {
  return remembered;
}

// Puts a display text into the draft at the remembered caret (replacing an "@" that stands
// right before it), else in place of a trailing "@", else at the end.
export function insertAtCaret(draft: string, text: string): string {
  const caret = remembered;
  if (caret) {
    remembered = null;
    const to = Math.min(Math.max(caret.to, caret.from), draft.length);
    let from = Math.min(Math.max(0, caret.from), to);
    if (from > 0 && draft[from - 1] === '@') from -= 1;
    return draft.slice(0, from) + text + draft.slice(to);
  }
  if (draft.endsWith('@')) return draft.slice(0, -1) + text;
  const separator = draft !== '' && !/\s$/.test(draft) ? ' ' : '';
  return `${draft}${separator}${text} `;
}
