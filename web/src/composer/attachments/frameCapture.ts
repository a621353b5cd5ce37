// The current After Effects frame as an attachment: the capture reads the active comp and
// time, has the Kiv Runtime render that frame (`view_frames`), and imports the image into
// its placeholder attachment together with a frame reference. `referenceImage` is the
// import step, also used for images the thread or the reference panel offers.
import { failureText } from '../../bridge/backendError';
import { command } from '../../bridge/command';
import { isObject, randomId } from '../../stores/values';
import { workspaceStore } from '../../contracts/workspaceStore';
import { t } from '../../texts/t';
import { activeCompOf, treeFrameRate } from '../references/liveContext';
import { frameLabel } from '../references/frameReference';
import { runtimeRead } from '../../engine/runtimeRead';
import { addAttachments } from './attachmentImport';
import { asAttachments, attachmentLimits, attachmentsEnabled, tooManyText } from './attachmentRecord';
import type { CaptureFrame, ComposerAttachment } from '../../stores/composerRecords';
import { updateAttachment } from './attachmentState';

const CONTEXT_TIMEOUT_SECONDS = 15;
const VIEW_FRAMES_TIMEOUT_SECONDS = 60;
const REFERENCE_MIME_TYPES = new Set(['image/png', 'image/jpeg']);

// Thrown to end a capture quietly: its conversation was left or its attachment removed.
class Abandoned extends Error {}

const store = () => workspaceStore();
const composerAttachment = (id: string) => asAttachments(store().getState().attachments).find((item) => item.id === id);
const read = (toolName: string, args: Record<string, unknown>, timeoutSeconds: number) => {
  const serverRoot = store().getState().settings.aeServerRoot;
  return runtimeRead(toolName, args, { serverRoot: serverRoot || undefined, timeoutSeconds });
};

async function compFrameRate(compId: number): Promise<number | undefined> {
  return treeFrameRate(await read('get_comp_tree', { target: { comp: { id: compId } } }, CONTEXT_TIMEOUT_SECONDS).catch(() => undefined), compId);
}

// Imports a local PNG or JPEG into the composer, as a new attachment or into the attachment
// `id`; with a frame, it also becomes a frame reference in the draft.
export async function referenceImage(path: string, frame?: CaptureFrame, id?: string): Promise<void> {
  const conversationId = store().getState().activeSessionId;
  const conversationChanged = () => store().getState().activeSessionId !== conversationId;
  let shown = frame;
  if (frame && !(frame.frameRate !== undefined && frame.frameRate > 0)) {
    const rate = await compFrameRate(frame.compId);
    shown = { compId: frame.compId, compName: frame.compName, time: frame.time };
    if (rate !== undefined) shown.frameRate = rate;
  }
  const folder = store().getState().runtimeStatus.projectDirectory;
  const image = await command('read_local_image_reference', { request: { path, aeProjectDirectory: folder } }).catch(() => undefined);
  if (!image || !REFERENCE_MIME_TYPES.has(image.mimeType)) throw new Error(t('reference.frame.failed'));
  if (conversationChanged()) throw new Error(t('reference.frame.draftChanged'));
  const name = image.filename !== '' ? image.filename : path.split(/[\\/]/).pop() ?? 'frame.png';
  const file = new File([Uint8Array.from(image.bytes)], name, { type: image.mimeType });
  let added: ComposerAttachment[] = [];
  if (id === undefined || composerAttachment(id)) added = await addAttachments([file], { fillId: id, frame: shown, raiseFailures: true });
  if (conversationChanged()) throw new Error(t('reference.frame.draftChanged'));
  const landed = id === undefined ? added.length > 0 : composerAttachment(id)?.localPath !== undefined;
  if (!landed) throw new Error(t('reference.frame.failed'));
}

// The frame to capture: the one stored on the attachment, else After Effects' active comp
// at its current time.
async function frameToCapture(attachment: ComposerAttachment): Promise<CaptureFrame> {
  if (attachment.capture?.frame) return attachment.capture.frame;
  const context = await read('get_active_context', {}, CONTEXT_TIMEOUT_SECONDS).catch(() => undefined);
  const comp = activeCompOf(context);
  const time = isObject(context) ? context.currentTime : undefined;
  if (!comp || typeof time !== 'number' || !Number.isFinite(time)) throw new Error(t('reference.time.noComp'));
  const frame: CaptureFrame = { compId: comp.id, compName: comp.name, time };
  const rate = comp.frameRate ?? (await compFrameRate(comp.id));
  if (rate !== undefined) frame.frameRate = rate;
  return frame;
}

async function renderedFrame(frame: CaptureFrame): Promise<{ sheetPath: string; time: number }> {
  const data = await read('view_frames', { frames: [{ comp: { id: frame.compId }, time: frame.time }] }, VIEW_FRAMES_TIMEOUT_SECONDS);
  const first = isObject(data) && Array.isArray(data.frames) && isObject(data.frames[0]) ? data.frames[0] : undefined;
  if (!isObject(data) || typeof data.sheetPath !== 'string' || data.sheetPath === '' || typeof first?.time !== 'number' || !Number.isFinite(first.time)) {
    throw new Error(t('reference.frame.failed'));
  }
  return { sheetPath: data.sheetPath, time: first.time };
}

const running = new Map<string, Promise<void>>();

export const isCapturing = (id: string) => running.has(id);

async function capture(id: string): Promise<void> {
  const conversationId = store().getState().activeSessionId;
  const abandoned = () => store().getState().activeSessionId !== conversationId || composerAttachment(id) === undefined;
  const step = async <T,>(work: Promise<T>): Promise<T> => {
    let value: T;
    try {
      value = await work;
    } catch (error) {
      if (abandoned()) throw new Abandoned();
      throw error;
    }
    if (abandoned()) throw new Abandoned();
    return value;
  };
  try {
    updateAttachment(id, (item) => ({ ...item, uploadStatus: 'pending', uploadError: undefined }));
    const attachment = composerAttachment(id);
    if (!attachment) return;
    const frame = await step(frameToCapture(attachment));
    updateAttachment(id, (item) => ({ ...item, capture: { frame }, name: frameLabel(frame) }));
    const rendered = await step(renderedFrame(frame));
    await step(referenceImage(rendered.sheetPath, { ...frame, time: rendered.time }, id));
  } catch (error) {
    if (error instanceof Abandoned) return;
    updateAttachment(id, (item) => ({ ...item, uploadStatus: 'failed', uploadError: failureText(error) }));
    throw error;
  }
}

// Runs the capture of attachment `id`; a second call while it runs joins the first.
export function runFrameCapture(id: string): Promise<void> {
  const current = running.get(id);
  if (current) return current;
  const run = capture(id).finally(() => running.delete(id));
  running.set(id, run);
  return run;
}

// Adds a capture placeholder to the composer and captures the current frame into it.
export async function captureCurrentFrame(): Promise<void> {
  const state = store().getState();
  if (!attachmentsEnabled(state.remoteAppConfig)) throw new Error(t('errors.attachmentsDisabled.import'));
  const { maxPerResponse } = attachmentLimits(state.remoteAppConfig);
  if (asAttachments(state.attachments).length >= maxPerResponse) throw new Error(tooManyText(maxPerResponse));
  const placeholder: ComposerAttachment = { id: randomId(), name: t('reference.frame.capture'), size: 0, type: 'image/png', uploadStatus: 'pending', capture: {} };
  store().setState((current) => ({ attachments: [...asAttachments(current.attachments), placeholder] }));
  await runFrameCapture(placeholder.id);
}

// On entering a conversation: a capture that has no image and no capture running for it
// can no longer finish by itself.
export function failStrandedCaptures(): void {
  for (const attachment of asAttachments(store().getState().attachments)) {
    if (attachment.capture && !attachment.localPath && !isCapturing(attachment.id) && attachment.uploadStatus !== 'failed') {
      updateAttachment(attachment.id, (item) => ({ ...item, uploadStatus: 'failed' }));
    }
  }
}
