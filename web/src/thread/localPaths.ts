// Local file paths inside agent and user text: what counts as an absolute local path, the
// pattern that finds paths in running text, and splitting text into plain runs and paths.

const FORBIDDEN_IN_PATH = /[\r\n\0]/;
const ABSOLUTE_START = /^(?:\/(?!\/)|[A-Za-z]:[\\/]|\\\\[^\\\s]+\\)/;

// An absolute local path: "/x" (not "//x"), a drive path "C:\x" or "C:/x", or a UNC path
// "\\server\x", with no line break or NUL in it.
export function isAbsoluteLocalPath(text: string): boolean {
  return ABSOLUTE_START.test(text) && !FORBIDDEN_IN_PATH.test(text);
}

// The URI-decoded text, or the text itself when it is not valid URI encoding.
export function decodeUriOrRaw(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

const STOP_MARKS = '\\r\\n<>"\'`，。；！？）】';
const START = String.raw`(?<![\w:/\\])(?:[A-Za-z]:[\\/]|\\\\[^\s\\]+\\|\/(?!\/))`;
// A path with blanks in it only when it ends in a file extension; otherwise up to white space.
const WITH_EXTENSION = String.raw`[^${STOP_MARKS}]*?\.[A-Za-z0-9]{1,10}(?=$|[\s.,;!?)\]])`;
const WITHOUT_BLANKS = String.raw`[^\s${STOP_MARKS.slice(4)}]*`;

export function localPathPattern(): RegExp {
  return new RegExp(`${START}(?:${WITH_EXTENSION}|${WITHOUT_BLANKS})`, 'gi');
}

const TRAILING_PUNCTUATION = /[.,;!?)\]]+$/;

export function trimPathEnd(path: string): string {
  return path.replace(TRAILING_PUNCTUATION, '');
}

export type TextPiece = { kind: 'text'; text: string } | { kind: 'path'; path: string };

function pushText(pieces: TextPiece[], text: string): void {
  if (!text) return;
  const last = pieces[pieces.length - 1];
  if (last?.kind === 'text') last.text += text;
  else pieces.push({ kind: 'text', text });
}

// Every local path found in running text (with trailing punctuation left as text).
export function splitLocalPaths(text: string): TextPiece[] {
  const pieces: TextPiece[] = [];
  let at = 0;
  for (const match of text.matchAll(localPathPattern())) {
    const path = trimPathEnd(match[0]);
    if (!isAbsoluteLocalPath(path) || path.length < 2) continue;
    pushText(pieces, text.slice(at, match.index));
    pieces.push({ kind: 'path', path });
    at = match.index + path.length;
  }
  pushText(pieces, text.slice(at));
  return pieces;
}

// Text shown with paths as chips: a backtick-quoted absolute path is a path; outside
// backticks every path the pattern finds is one.
export function splitTextWithPaths(text: string): TextPiece[] {
  const pieces: TextPiece[] = [];
  const parts = text.split(/(`[^`\n]*`)/);
  for (const part of parts) {
    const quoted = part.length >= 2 && part.startsWith('`') && part.endsWith('`') ? part.slice(1, -1) : null;
    if (quoted !== null && isAbsoluteLocalPath(quoted)) {
      pieces.push({ kind: 'path', path: quoted });
      continue;
    }
    for (const piece of splitLocalPaths(part)) {
      if (piece.kind === 'text') pushText(pieces, piece.text);
      else pieces.push(piece);
    }
  }
  return pieces;
}

// The last segment of a path, trailing separators removed.
export function lastPathSegment(path: string): string {
  const trimmed = path.replace(/[\\/]+$/, '');
  const segments = trimmed.split(/[\\/]/);
  return segments[segments.length - 1] || trimmed || path;
}
