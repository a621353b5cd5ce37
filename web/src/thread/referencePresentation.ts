// How an After Effects reference presents itself: its icon, kind label, title and the
// time code of its times.
import { translate } from '../texts/translate';
import type { Locale } from '../texts/tables';

export interface ReferencePresentationRecord {
  type?: string;
  kind?: string;
  compName?: string;
  layerName?: string;
  layerType?: string;
  label?: string;
  frameRate?: number;
  propertyPath?: unknown;
  target?: object;
}

const hasPropertyPath = (record: ReferencePresentationRecord) =>
  record.propertyPath !== undefined && record.propertyPath !== null && record.propertyPath !== '';

function layerIcon(record: ReferencePresentationRecord): string {
  const text = `${record.layerType ?? ''} ${record.layerName ?? ''}`.toLowerCase();
  if (text.includes('text')) return 'text_fields';
  if (text.includes('null')) return 'radio_button_unchecked';
  if (text.includes('camera')) return 'videocam';
  if (text.includes('shape')) return 'pentagon';
  if (text.includes('solid') || text.includes('background')) return 'rectangle';
  if (text.includes('image') || text.includes('.png') || text.includes('.jpg')) return 'image';
  return 'layers';
}

export function referenceIcon(record: ReferencePresentationRecord): string {
  switch (record.kind) {
    case 'timeRange':
      return 'schedule';
    case 'keyframes':
      return 'diamond';
    case 'frame':
      return 'image';
    case 'footage':
      return 'perm_media';
    case 'effect':
      return 'auto_fix_high';
    case 'expression':
      return 'code';
  }
  if (hasPropertyPath(record)) return 'timer';
  const kind = record.kind ?? record.type;
  if (kind === 'comp') return 'movie';
  return layerIcon(record);
}

// Fixed labels, the same in every locale, except the four kinds the text table holds.
export function referenceKindLabel(locale: Locale, record: ReferencePresentationRecord): string {
  switch (record.kind) {
    case 'timeRange':
      return '时间';
    case 'keyframes':
      return '关键帧';
    case 'frame':
    case 'footage':
    case 'effect':
    case 'expression':
      return translate(locale, `reference.kind.${record.kind}`);
  }
  if (hasPropertyPath(record)) return '属性';
  return (record.kind ?? record.type) === 'comp' ? '合成' : '图层';
}

const two = (value: number) => String(value).padStart(2, '0');

export function timeCode(seconds: number, fps: number | undefined): string {
  if (!Number.isFinite(seconds)) return '—';
  const rate = typeof fps === 'number' && Number.isFinite(fps) && fps > 0 ? Math.round(fps) : 0;
  if (rate < 1) return `${Math.round(seconds * 1000) / 1000}s`;
  const frames = Math.round(Math.abs(seconds) * (fps as number));
  const hours = Math.floor(frames / (rate * 3600));
  const minutes = Math.floor(frames / (rate * 60)) % 60;
  const secs = Math.floor(frames / rate) % 60;
  const sign = seconds < 0 && frames > 0 ? '-' : '';
  return `${sign}${two(hours)}:${two(minutes)}:${two(secs)}:${two(frames % rate)}`;
}

export function rangeText(range: readonly [number, number], fps: number | undefined): string {
  const [start, end] = range;
  return start === end ? timeCode(start, fps) : `${timeCode(start, fps)}–${timeCode(end, fps)}`;
}

export function referenceTitle(record: ReferencePresentationRecord): string {
  const kind = record.kind;
  const target = (record.target ?? {}) as { time?: unknown; range?: unknown };
  if (kind === 'frame') return `${record.compName ?? ''} · ${timeCode(Number(target.time), record.frameRate)}`;
  const range = target.range;
  if (kind === 'timeRange' && Array.isArray(range) && range.length === 2) {
    return rangeText([Number(range[0]), Number(range[1])], record.frameRate);
  }
  if ((kind && kind !== 'comp' && kind !== 'layer') || hasPropertyPath(record)) return record.label ?? '';
  if ((kind ?? record.type) === 'comp') return record.compName ?? '';
  return record.layerName ?? '';
}
