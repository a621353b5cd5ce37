// Frame references: a rendered frame of a comp at a time, kept as an image attachment and
// mentioned in the draft by a chip that shows that attachment.
import { isObject, randomId, type JsonObject } from '../../stores/values';
import { workspaceStore } from '../../contracts/workspaceStore';
import type { AeReference, CaptureFrame } from '../../stores/composerRecords';
import { insertAtCaret } from '../editor/rememberedCaret';
import { timeCode } from '../../thread/referencePresentation';
import { compDisplayText, escapeArgument } from './displayText';
import { recordRecent, snapshotOf } from './referenceActions';

const fileName = (path: string) => path.split(/[\\/]/).pop() ?? path;

// The chip label and the attachment name of a frame: comp name, " · " and the time code.
export const frameLabel = (frame: CaptureFrame) => `${frame.compName} · ${timeCode(frame.time, frame.frameRate)}`;

export function frameReference(frame: CaptureFrame, image: string, now: Date = new Date()): AeReference {
  const record: AeReference = {
    id: `frame:${randomId()}`,
    type: 'comp',
    kind: 'frame',
    compId: frame.compId,
    compName: frame.compName,
    capturedAt: now.toISOString(),
    implicit: false,
    label: frameLabel(frame),
    displayText: `${compDisplayText(frame.compName)}/[Frame](${escapeArgument(fileName(image))}@${frame.time}s)`,
    target: { comp: { id: frame.compId }, time: frame.time, image },
  };
  if (frame.frameRate !== undefined) record.frameRate = frame.frameRate;
  return record;
}

// The frame reference of an imported image: recorded among the recent references, selected,
// and written into the draft at the caret.
export function addFrameReference(frame: CaptureFrame, image: string): void {
  const store = workspaceStore();
  const state = store.getState();
  const projectName = snapshotOf(state).projectName;
  const reference = frameReference(frame, image);
  if (projectName) reference.projectName = projectName;
  recordRecent(reference, projectName);
  store.setState({
    draft: insertAtCaret(state.draft, String(reference.displayText)),
    selectedReferences: [...state.selectedReferences, reference],
  });
}

// The local image a frame reference shows; undefined for any other record.
export function frameImageOf(record: unknown): string | undefined {
  if (!isObject(record) || record.kind !== 'frame' || !isObject(record.target)) return undefined;
  return typeof record.target.image === 'string' ? record.target.image : undefined;
}

// The frame a reference record names, when it is a frame reference with a usable comp.
export function frameOfReference(record: JsonObject): { frame: CaptureFrame; image: string } | undefined {
  const image = frameImageOf(record);
  const target = record.target as JsonObject;
  if (image === undefined || typeof target.time !== 'number') return undefined;
  const compId = (isObject(target.comp) ? target.comp.id : undefined) ?? record.compId;
  if (!Number.isSafeInteger(compId) || (compId as number) <= 0) return undefined;
  const frame: CaptureFrame = { compId: compId as number, compName: String(record.compName ?? ''), time: target.time };
  if (typeof record.frameRate === 'number' && record.frameRate > 0) frame.frameRate = record.frameRate;
  return { frame, image };
}
