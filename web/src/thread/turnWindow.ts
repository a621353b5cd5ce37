// Which turns of a long thread are drawn. Every turn has a slot in the thread, as tall as the
// turn was when last drawn (an estimate until then); only the slots near the visible part of
// the scroll area hold their turn. The offsets here are in the thread's own coordinates.
import type { ThreadTurn } from './threadTurns';

export const DEFAULT_TURN_HEIGHT_PX = 240;
// Drawn beyond each edge of the visible part, in visible heights, so a fast scroll meets
// turns that are already drawn.
const OVERSCAN_VIEWPORTS = 1;

export interface TurnRange {
  // Inclusive; an empty range has first > last.
  first: number;
  last: number;
}

export const EMPTY_RANGE: TurnRange = { first: 0, last: -1 };

// The height of a turn never drawn: the mean of the drawn ones, else the default.
export function estimatedHeight(measured: ReadonlyMap<string, number>): number {
  if (!measured.size) return DEFAULT_TURN_HEIGHT_PX;
  let total = 0;
  for (const height of measured.values()) total += height;
  return total / measured.size;
}

// How far the mean of the drawn heights may drift from the estimate in use before the
// estimate follows it. Every slot never drawn takes the estimate as its height, so a new
// estimate restyles and lays out all of them: it follows large drifts only.
const ESTIMATE_SLACK = 0.1;

// The estimate to use now, given the one in use (undefined before the first).
export function settledEstimate(current: number | undefined, measured: ReadonlyMap<string, number>): number {
  const mean = estimatedHeight(measured);
  if (current === undefined || Math.abs(mean - current) > current * ESTIMATE_SLACK) return mean;
  return current;
}

// Where each slot starts, and after the last the thread's whole height (n + 1 entries).
export function slotOffsets(keys: readonly string[], measured: ReadonlyMap<string, number>, estimate: number): number[] {
  const offsets = new Array<number>(keys.length + 1);
  offsets[0] = 0;
  for (let index = 0; index < keys.length; index += 1) offsets[index + 1] = offsets[index] + (measured.get(keys[index]) ?? estimate);
  return offsets;
}

// The first slot whose end lies below `position` (the slot holding it), by binary search.
function slotAt(offsets: readonly number[], position: number): number {
  let low = 0;
  let high = offsets.length - 2;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (offsets[middle + 1] > position) high = middle;
    else low = middle + 1;
  }
  return low;
}

// The slots that meet the band from `top` to `bottom`.
export function rangeBetween(offsets: readonly number[], top: number, bottom: number): TurnRange {
  const count = offsets.length - 1;
  if (count <= 0 || bottom <= 0 || top >= offsets[count] || bottom <= top) return EMPTY_RANGE;
  return { first: slotAt(offsets, Math.max(0, top)), last: slotAt(offsets, Math.min(bottom, offsets[count]) - 0.001) };
}

export interface ViewportPlace {
  // The scroll area's scroll position and visible height.
  scrollTop: number;
  clientHeight: number;
  // Where the thread starts inside the scrolled content.
  threadTop: number;
}

// The slots to draw for a place of the scroll area, with the overscan on both sides; with
// no place yet (a thread just opened, which follows its newest content) the last visible
// height of the thread.
export function drawnRange(offsets: readonly number[], place: ViewportPlace | undefined, fallbackHeight: number): TurnRange {
  const total = offsets[offsets.length - 1] ?? 0;
  const height = place?.clientHeight || fallbackHeight;
  const top = place ? place.scrollTop - place.threadTop : total - height;
  const overscan = height * OVERSCAN_VIEWPORTS;
  return rangeBetween(offsets, top - overscan, top + height + overscan);
}

export const sameRange = (a: TurnRange, b: TurnRange) => a.first === b.first && a.last === b.last;

// The words of a turn never drawn, for the browser's find: the user's message and the
// assistant's messages. A drawn turn keeps the text it showed instead.
export function turnSearchText(turn: ThreadTurn): string {
  const parts: string[] = [];
  if (turn.user && typeof turn.user.text === 'string') parts.push(turn.user.text);
  for (const block of turn.blocks) {
    if (block.kind === 'message' && typeof block.event.text === 'string') parts.push(block.event.text);
  }
  return parts.join('\n');
}

// Whether a turn holds a collaborator's place: its pill (origin) or its end notice.
export function turnHoldsCollaborator(turn: ThreadTurn, agentId: string, marker: 'origin' | 'notice'): boolean {
  if (marker === 'notice') return turn.notificationAgents.some((agent) => agent.id === agentId);
  return turn.blocks.some((block) => block.kind === 'subagent') && turn.state.subagents.some((agent) => agent.id === agentId);
}
