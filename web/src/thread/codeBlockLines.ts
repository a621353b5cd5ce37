// The line arithmetic of a code block: its lines, the shown lines and the counts of a diff.
export const DEFAULT_PREVIEW_LINES = 12;

export function isDiffLanguage(language: string | undefined): boolean {
  const lower = language?.toLowerCase();
  return lower === 'diff' || lower === 'patch';
}

export function diffCounts(lines: readonly string[]): { added: number; removed: number } {
  let added = 0;
  let removed = 0;
  for (const line of lines) {
    if (line.startsWith('+') && !line.startsWith('+++')) added += 1;
    else if (line.startsWith('-') && !line.startsWith('---')) removed += 1;
  }
  return { added, removed };
}

export function diffLineTone(line: string): 'added' | 'removed' | 'plain' {
  if (line.startsWith('+')) return 'added';
  if (line.startsWith('-')) return 'removed';
  return 'plain';
}

export function shownLines(lines: readonly string[], previewLines: number, expanded: boolean): readonly string[] {
  return expanded || lines.length <= previewLines ? lines : lines.slice(0, previewLines);
}
