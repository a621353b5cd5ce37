// The frames a tool call viewed or captured, with the comp and time each shows, and the
// turn's frames once each.
import type { ToolCallRecord } from '../engine/conversationEvents';
import { withoutServerPrefix } from './toolNames';
import { argsOf, dataOrSelf, isPositiveInteger, isRecord, type JsonRecord } from './toolCallRecord';
import type { FrameContext } from './threadHandlers';

export type FrameOrigin = 'view_frames' | 'view_image' | 'snapshot_frame' | 'snapshot_sheet' | 'batch_ops';

export interface Frame {
  key: string;
  path: string;
  origin: FrameOrigin;
  time?: number;
  context?: FrameContext;
}

const text = (value: unknown) => (typeof value === 'string' && value !== '' ? value : undefined);

function firstOpComp(args: JsonRecord): unknown {
  const ops = Array.isArray(args.operations) ? args.operations : Array.isArray(args.ops) ? args.ops : [];
  for (const op of ops) {
    const comp = isRecord(op) && isRecord(op.args) && isRecord(op.args.target) ? op.args.target.comp : undefined;
    if (isRecord(comp) && (comp.id !== undefined || comp.name !== undefined)) return comp;
  }
  return undefined;
}

// The comp of a source (its own, else the call's target, else a batch's first named comp)
// with a positive integer id, and a numeric time, make the frame's context.
function contextOf(source: JsonRecord, call: ToolCallRecord, name: string): FrameContext | undefined {
  const args = argsOf(call);
  const comp = source.comp ?? (isRecord(args.target) ? args.target.comp : undefined) ?? (name === 'batch_ops' ? firstOpComp(args) : undefined);
  if (!isRecord(comp) || !isPositiveInteger(comp.id) || typeof source.time !== 'number') return undefined;
  return { compId: comp.id, compName: text(comp.name) ?? `#${comp.id}`, time: source.time };
}

export function framesOfCall(call: ToolCallRecord): Frame[] {
  if (call.status !== 'completed') return [];
  const name = withoutServerPrefix(call.call.name);
  const output = dataOrSelf(call.result?.output);
  const out = isRecord(output) ? output : {};
  const review = isRecord(out.review) ? out.review : out;
  const frame = (path: unknown, origin: FrameOrigin, source?: JsonRecord, index = 0): Frame[] => {
    const at = text(path);
    if (!at) return [];
    const context = source ? contextOf(source, call, name) : undefined;
    const time = source && typeof source.time === 'number' ? source.time : undefined;
    return [{ key: `${call.call.id}:${index}`, path: at, origin, ...(time !== undefined ? { time } : {}), ...(context ? { context } : {}) }];
  };
  if (text(review.sheetPath)) {
    const listed = Array.isArray(review.frames) ? review.frames : [];
    const only = listed.length === 1 && isRecord(listed[0]) ? listed[0] : undefined;
    const source = only ? { time: only.time, comp: isRecord(only.source) ? only.source.comp : undefined } : undefined;
    return frame(review.sheetPath, 'view_frames', source);
  }
  if (Array.isArray(review.images)) return review.images.flatMap((image, index) => (isRecord(image) ? frame(image.path, 'view_frames', undefined, index) : []));
  if (name === 'view_image') return frame(argsOf(call).path, 'view_image');
  if (name === 'snapshot_frame') return frame(out.pngPath, 'snapshot_frame', out);
  if (name === 'snapshot_sheet') return frame(out.sheetPath, 'snapshot_sheet');
  if (name === 'batch_ops') {
    const snapshots = Array.isArray(out.snapshots) ? out.snapshots : [];
    return snapshots.flatMap((shot, index) => (isRecord(shot) ? frame(shot.pngPath, 'batch_ops', shot, index) : []));
  }
  return [];
}

// The turn's frames, once per path, in order.
export function turnFrames(calls: readonly ToolCallRecord[]): Frame[] {
  const seen = new Set<string>();
  return calls.flatMap(framesOfCall).filter((frame) => !seen.has(frame.path) && (seen.add(frame.path), true));
}
