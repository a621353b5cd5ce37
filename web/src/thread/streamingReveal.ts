// The arithmetic of revealing a streamed answer: the reveal speed, and how far the shown
// text may reach so that no code fence or code line shows half-written.
export const MIN_REVEAL_CHARS_PER_SECOND = 50;
export const REVEAL_CATCH_UP_SECONDS = 0.8;

export function revealSpeed(remainingCodePoints: number): number {
  return Math.max(MIN_REVEAL_CHARS_PER_SECOND, remainingCodePoints / REVEAL_CATCH_UP_SECONDS);
}

// Indentation, block-quote marks and one list marker come before a fence.
const FENCE_PREFIX = /^[ \t]*(?:>[ \t]*)*(?:(?:[-*+]|\d+[.)])[ \t]+)?/;

const MAYBE_FENCE_PREFIX = /^[ \t]*(?:>[ \t]*)*(?:(?:[-*+]|\d+[.)]?)[ \t]*)?$/;

interface FenceRun {
  char: string;
  length: number;
  rest: string;
}

function fenceRun(line: string): FenceRun | null {
  const body = line.slice(FENCE_PREFIX.exec(line)?.[0].length ?? 0);
  const run = /^(`+|~+)/.exec(body);
  if (!run) return null;
  return { char: run[1][0], length: run[1].length, rest: body.slice(run[1].length) };
}

// The number of code points of `codePoints` that may show when `visible` of them are due:
// the text is cut before the first line that could be or belongs to a code fence and is not
// yet complete.
export function fenceSafeLength(codePoints: readonly string[], visible: number, streaming: boolean): number {
  const limit = Math.min(visible, codePoints.length);
  let open: { char: string; length: number } | null = null;
  let start = 0;
  while (start < limit) {
    let end = start;
    while (end < codePoints.length && codePoints[end] !== '\n') end += 1;
    const hasBreak = end < codePoints.length;
    const line = codePoints.slice(start, end).join('');
    const run = fenceRun(line);
    const restBlank = run ? run.rest.trim() === '' : false;
    const complete = hasBreak ? limit > end : !streaming && limit >= end;
    // An unfinished line holding only a prefix so far may still turn into a fence.
    const mayBecomeFence = !complete && MAYBE_FENCE_PREFIX.test(line);
    const qualifies = open !== null || mayBecomeFence || (run !== null && (run.length >= 3 || restBlank));
    if (qualifies && !complete) return start;
    if (run && open === null && run.length >= 3) open = { char: run.char, length: run.length };
    else if (run && open && run.char === open.char && run.length >= open.length && restBlank) open = null;
    start = end + 1;
  }
  return limit;
}
