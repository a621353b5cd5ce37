// Three-way merge of texts by lines. Lines both sides left alone keep their place, a region
// changed on one side takes that side, and a region changed on both sides keeps both, the
// local lines first, without conflict markers. Without a common base the result is the
// union of the two texts: their common lines once and each side's own lines in place.

// Lines are compared by number: each distinct text gets one id.
type LineIds = Int32Array;

// Beyond this many differences a stretch between two anchors is treated as changed as a
// whole (both sides kept) instead of being matched line by line, which bounds the time and
// memory of a merge.
const MAX_EDIT_DISTANCE = 3000;
// Stretches this short (lines of one side times lines of the other) go straight to the
// search, without the per-id tables of the anchoring.
const SHORT_STRETCH = 4096;

export function splitLines(text: string | null): string[] {
  if (text === null || text === '') return [];
  return text.replace(/\r\n/g, '\n').split('\n');
}

function toIds(lines: readonly string[], table: Map<string, number>): LineIds {
  const ids = new Int32Array(lines.length);
  lines.forEach((line, index) => {
    let id = table.get(line);
    if (id === undefined) {
      id = table.size;
      table.set(line, id);
    }
    ids[index] = id;
  });
  return ids;
}

// The shortest edit script between a[aFrom, aTo) and b[bFrom, bTo) (greedy forward search
// with the frontier of each step kept for the walk back); matched pairs go into `match`.
// Nothing is matched when the two differ by more than MAX_EDIT_DISTANCE.
function matchRange(a: LineIds, aFrom: number, aTo: number, b: LineIds, bFrom: number, bTo: number, match: Int32Array): void {
  const n = aTo - aFrom;
  const m = bTo - bFrom;
  if (n === 0 || m === 0) return;
  const limit = Math.min(n + m, MAX_EDIT_DISTANCE);
  const offset = limit + 1;
  const v = new Int32Array(2 * limit + 3);
  const trace: Int32Array[] = [];
  let distance = -1;
  search: for (let d = 0; d <= limit; d += 1) {
    for (let k = -d; k <= d; k += 2) {
      let x = k === -d || (k !== d && v[offset + k - 1] < v[offset + k + 1]) ? v[offset + k + 1] : v[offset + k - 1] + 1;
      let y = x - k;
      while (x < n && y < m && a[aFrom + x] === b[bFrom + y]) {
        x += 1;
        y += 1;
      }
      v[offset + k] = x;
      if (x >= n && y >= m) {
        trace.push(v.slice(offset - d, offset + d + 1));
        distance = d;
        break search;
      }
    }
    trace.push(v.slice(offset - d, offset + d + 1));
  }
  if (distance < 0) return;
  let x = n;
  let y = m;
  for (let d = distance; d > 0; d -= 1) {
    const previous = trace[d - 1];
    const k = x - y;
    const down = k === -d || (k !== d && previous[k - 1 + d - 1] < previous[k + 1 + d - 1]);
    const previousK = down ? k + 1 : k - 1;
    const previousX = previous[previousK + d - 1];
    const startX = down ? previousX : previousX + 1;
    for (let i = startX, j = startX - k; i < x; i += 1, j += 1) match[aFrom + i] = bFrom + j;
    x = previousX;
    y = previousX - previousK;
  }
  for (let i = 0; i < x; i += 1) match[aFrom + i] = bFrom + i;
}

// How often each line id occurs in ids[from, to).
function countIds(ids: LineIds, from: number, to: number, size: number): Int32Array {
  const counts = new Int32Array(size);
  for (let i = from; i < to; i += 1) counts[ids[i]] += 1;
  return counts;
}

// Pairs of positions of lines that occur exactly once in `a` and once in `b`, the longest
// run of them in the same order in both (found by patience sorting). Between two such
// anchors only short stretches are left to the edit script search.
function uniqueAnchors(a: LineIds, b: LineIds, size: number): Array<[number, number]> {
  const inA = countIds(a, 0, a.length, size);
  const inB = countIds(b, 0, b.length, size);
  const atB = new Int32Array(size);
  b.forEach((id, j) => {
    atB[id] = j;
  });
  const pairs: Array<[number, number]> = [];
  a.forEach((id, i) => {
    if (inA[id] === 1 && inB[id] === 1) pairs.push([i, atB[id]]);
  });
  // Longest increasing run of the `b` positions: pile tops and back links.
  const tops: number[] = [];
  const back = new Int32Array(pairs.length);
  pairs.forEach(([, j], index) => {
    let low = 0;
    let high = tops.length;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (pairs[tops[middle]][1] < j) low = middle + 1;
      else high = middle;
    }
    back[index] = low > 0 ? tops[low - 1] : -1;
    tops[low] = index;
  });
  const anchors: Array<[number, number]> = [];
  for (let index = tops.length > 0 ? tops[tops.length - 1] : -1; index >= 0; index = back[index]) anchors.push(pairs[index]);
  return anchors.reverse();
}

// For each line of `a`, the index of the line of `b` it is matched with (increasing), or -1.
// `size` is one more than the largest line id.
function matchLines(a: LineIds, b: LineIds, size: number): Int32Array {
  const match = new Int32Array(a.length).fill(-1);
  let start = 0;
  while (start < a.length && start < b.length && a[start] === b[start]) {
    match[start] = start;
    start += 1;
  }
  let aEnd = a.length;
  let bEnd = b.length;
  while (aEnd > start && bEnd > start && a[aEnd - 1] === b[bEnd - 1]) {
    aEnd -= 1;
    bEnd -= 1;
    match[aEnd] = bEnd;
  }
  if ((aEnd - start) * (bEnd - start) <= SHORT_STRETCH) {
    matchRange(a, start, aEnd, b, start, bEnd, match);
    return match;
  }
  // Lines that occur in only one of the two can never match; leaving them out of the search
  // keeps it short when whole blocks were replaced.
  const inA = countIds(a, start, aEnd, size);
  const inB = countIds(b, start, bEnd, size);
  const aKept: number[] = [];
  const bKept: number[] = [];
  for (let i = start; i < aEnd; i += 1) if (inB[a[i]] > 0) aKept.push(i);
  for (let j = start; j < bEnd; j += 1) if (inA[b[j]] > 0) bKept.push(j);
  const aIds = Int32Array.from(aKept, (i) => a[i]);
  const bIds = Int32Array.from(bKept, (j) => b[j]);
  const kept = new Int32Array(aIds.length).fill(-1);
  let aFrom = 0;
  let bFrom = 0;
  for (const [i, j] of [...uniqueAnchors(aIds, bIds, size), [aIds.length, bIds.length] as [number, number]]) {
    matchRange(aIds, aFrom, i, bIds, bFrom, j, kept);
    if (i < aIds.length) kept[i] = j;
    aFrom = i + 1;
    bFrom = j + 1;
  }
  kept.forEach((j, i) => {
    if (j >= 0) match[aKept[i]] = bKept[j];
  });
  return match;
}

function sameLines(a: LineIds, aFrom: number, aTo: number, b: LineIds, bFrom: number, bTo: number): boolean {
  if (aTo - aFrom !== bTo - bFrom) return false;
  for (let i = 0; i < aTo - aFrom; i += 1) if (a[aFrom + i] !== b[bFrom + i]) return false;
  return true;
}

function pushRange(out: number[], ids: LineIds, from: number, to: number): void {
  for (let i = from; i < to; i += 1) out.push(ids[i]);
}

// The union of two line lists: common lines once, between them this side's own lines
// and then the other side's.
function unionIds(x: LineIds, y: LineIds, size: number, out: number[]): void {
  const match = matchLines(x, y, size);
  let xi = 0;
  let yi = 0;
  for (let i = 0; i < x.length; i += 1) {
    const anchor = match[i];
    if (anchor < 0) continue;
    pushRange(out, x, xi, i);
    pushRange(out, y, yi, anchor);
    out.push(x[i]);
    xi = i + 1;
    yi = anchor + 1;
  }
  pushRange(out, x, xi, x.length);
  pushRange(out, y, yi, y.length);
}

function mergeIds(base: LineIds, x: LineIds, y: LineIds, size: number): number[] {
  const out: number[] = [];
  const toX = matchLines(base, x, size);
  const toY = matchLines(base, y, size);
  let bi = 0;
  let xi = 0;
  let yi = 0;
  for (let b = 0; b <= base.length; b += 1) {
    const end = b === base.length;
    if (!end && (toX[b] < 0 || toY[b] < 0)) continue;
    const xEnd = end ? x.length : toX[b];
    const yEnd = end ? y.length : toY[b];
    if (sameLines(x, xi, xEnd, base, bi, b)) pushRange(out, y, yi, yEnd);
    else if (sameLines(y, yi, yEnd, base, bi, b) || sameLines(x, xi, xEnd, y, yi, yEnd)) pushRange(out, x, xi, xEnd);
    else unionIds(x.subarray(xi, xEnd), y.subarray(yi, yEnd), size, out);
    if (!end) out.push(base[b]);
    bi = b + 1;
    xi = xEnd + 1;
    yi = yEnd + 1;
  }
  return out;
}

// Merges local `local` and remote `remote` against `base` (null: the two share no base).
// Lines end in LF in the result, whatever they ended in before.
export function mergeLines(base: string | null, local: string, remote: string): string {
  const table = new Map<string, number>();
  const x = toIds(splitLines(local), table);
  const y = toIds(splitLines(remote), table);
  const b = base === null ? null : toIds(splitLines(base), table);
  let merged: number[] = [];
  if (b === null) unionIds(x, y, table.size, merged);
  else merged = mergeIds(b, x, y, table.size);
  const lines = [...table.keys()];
  return merged.map((id) => lines[id]).join('\n');
}
