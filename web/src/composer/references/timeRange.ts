// "@t" time entries: parsing a typed time or range against a comp's frame rate, and the
// time-range reference made from it.
import { randomId } from '../../stores/values';
import { rangeText } from '../../thread/referencePresentation';
import { compDisplayText } from './displayText';
import type { TimeComp } from '../../contracts/workspaceState';

export type { TimeComp } from '../../contracts/workspaceState';

const FRAMES = /^(\d+)f$/;
const MINUTES_SECONDS = /^(\d+):([0-5]\d(?:\.\d+)?)$/;
const SECONDS = /^(\d+(?:\.\d+)?)s?$/;

function partSeconds(part: string, fps: number): number | undefined {
  const frames = FRAMES.exec(part);
  if (frames) return Number(frames[1]) / fps;
  const clock = MINUTES_SECONDS.exec(part);
  if (clock) return Number(clock[1]) * 60 + Number(clock[2]);
  const seconds = SECONDS.exec(part);
  if (seconds) return Number(seconds[1]);
  return undefined;
}

// "@t 1:12-2:00", "36f", "1.5s", "12" → [start, end] in seconds, or undefined.
export function parseTimeRange(text: string, fps: number): [number, number] | undefined {
  if (!(typeof fps === 'number' && Number.isFinite(fps) && fps > 0)) return undefined;
  const entry = text.trim().replace(/^@t\s+/, '');
  const parts = entry.split(/\s*-\s*/);
  if (parts.length > 2) return undefined;
  const seconds = parts.map((part) => partSeconds(part, fps));
  const start = seconds[0];
  const end = seconds.length === 2 ? seconds[1] : start;
  if (start === undefined || end === undefined || !Number.isFinite(start) || !Number.isFinite(end) || start > end) return undefined;
  return [start, end];
}

export function timeRangeReference(comp: TimeComp, range: [number, number], now: Date = new Date()): Record<string, unknown> {
  const [start, end] = range;
  return {
    id: `time:${randomId()}`,
    type: 'comp',
    kind: 'timeRange',
    compId: comp.id,
    compName: comp.name,
    frameRate: comp.frameRate,
    capturedAt: now.toISOString(),
    label: rangeText(range, comp.frameRate),
    displayText: `${compDisplayText(comp.name)}/[Time](${start}s-${end}s)`,
    target: { comp: { id: comp.id }, range: [start, end] },
  };
}
