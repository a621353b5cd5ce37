// How a stored `ComposerAttachment` is read back, the limits the server's configuration
// sets and the form a user message keeps of an attachment.
import type { CaptureFrame, ComposerAttachment, UploadStatus } from '../../stores/composerRecords';
import { isObject, nonBlank, type JsonObject } from '../../stores/values';
import { t } from '../../texts/t';

const MIB = 1_048_576;

export interface AttachmentLimits {
  maxPerResponse: number;
  maxImageBytes: number;
  maxVideoBytes: number;
  maxFileBytes: number;
}

export const DEFAULT_LIMITS: AttachmentLimits = {
  maxPerResponse: 8,
  maxImageBytes: 10 * MIB,
  maxVideoBytes: 500 * MIB,
  maxFileBytes: 25 * MIB,
};

// The native attachment store takes at most this many bytes per file, whatever its kind.
export const STORE_LIMIT_BYTES = 25 * MIB;

export const storeLimitText = (name: string) =>
  `Attachment '${name}' is larger than 25 MB. Large media support packages need the Kiv-Server upload flow.`;

export const ACCEPTED_FILES = [
  'image/*',
  '.pdf,application/pdf',
  '.txt,.md,.markdown,.json,.csv,.tsv,.srt,.ass,.vtt,.xml,.html,.htm,.yaml,.yml,.log',
  'video/mp4,video/quicktime,video/webm',
].join(',');

const VIDEO_TYPES: Record<string, string> = {
  mp4: 'video/mp4',
  mov: 'video/quicktime',
  m4v: 'video/x-m4v',
  webm: 'video/webm',
  avi: 'video/x-msvideo',
  mkv: 'video/x-matroska',
};

const positiveSafe = (value: unknown): number | undefined =>
  typeof value === 'number' && Number.isSafeInteger(value) && value > 0 ? value : undefined;
const positive = (value: unknown): number | undefined =>
  typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : undefined;

export function attachmentLimits(remote: Record<string, unknown> | undefined): AttachmentLimits {
  const given = isObject(remote) && isObject(remote.attachments) ? remote.attachments : {};
  return {
    maxPerResponse: positiveSafe(given.maxPerResponse) ?? DEFAULT_LIMITS.maxPerResponse,
    maxImageBytes: positiveSafe(given.maxImageBytes) ?? DEFAULT_LIMITS.maxImageBytes,
    maxVideoBytes: positiveSafe(given.maxVideoBytes) ?? DEFAULT_LIMITS.maxVideoBytes,
    maxFileBytes: positiveSafe(given.maxFileBytes) ?? DEFAULT_LIMITS.maxFileBytes,
  };
}

export function attachmentsEnabled(remote: Record<string, unknown> | undefined): boolean {
  if (!isObject(remote)) return true;
  if (isObject(remote.attachments) && typeof remote.attachments.enabled === 'boolean') return remote.attachments.enabled;
  return !(isObject(remote.features) && remote.features.responseAttachments === false);
}

export function limitFor(type: string, limits: AttachmentLimits): number {
  if (type.startsWith('image/')) return limits.maxImageBytes;
  if (type.startsWith('video/')) return limits.maxVideoBytes;
  return limits.maxFileBytes;
}

// "10 MB", "2.5 MB": whole when whole, else one decimal.
export function formatLimit(bytes: number): string {
  const mb = bytes / MIB;
  return `${Number.isInteger(mb) ? mb : mb.toFixed(1)} MB`;
}

export const tooLargeText = (name: string, limit: number) =>
  `${name} is too large. The current limit for this file type is ${formatLimit(limit)}.`;
export const tooManyText = (max: number) => `You can attach up to ${max} files to one message.`;

// A video's type comes from its extension before the browser's guess.
export function mimeTypeOf(file: { name: string; type: string }): string {
  const extension = /\.([^.]+)$/.exec(file.name)?.[1]?.toLowerCase();
  return (extension && VIDEO_TYPES[extension]) || file.type || 'file';
}

export function captureFrameOf(value: unknown): CaptureFrame | undefined {
  if (!isObject(value)) return undefined;
  const { compId, compName, time } = value;
  if (positiveSafe(compId) === undefined || typeof compName !== 'string' || typeof time !== 'number' || !Number.isFinite(time)) return undefined;
  const frame: CaptureFrame = { compId: compId as number, compName, time };
  const rate = positive(value.frameRate);
  if (rate !== undefined) frame.frameRate = rate;
  return frame;
}

const STATUSES = new Set(['pending', 'uploading', 'available', 'failed']);

// A stored attachment, or undefined when it lacks its id, name or size.
export function normaliseAttachment(value: unknown): ComposerAttachment | undefined {
  if (!isObject(value) || typeof value.id !== 'string' || typeof value.name !== 'string' || typeof value.size !== 'number') return undefined;
  const attachment: ComposerAttachment = {
    id: value.id,
    name: value.name,
    size: value.size,
    type: typeof value.type === 'string' ? value.type : 'file',
  };
  for (const key of ['localPath', 'importedAt', 'serverAttachmentId', 'mentionedInPrompt'] as const) {
    if (typeof value[key] === 'string') attachment[key] = value[key] as string;
  }
  if (typeof value.textPreview === 'string') attachment.textPreview = value.textPreview;
  if (value.transparencyRemoved === true) attachment.transparencyRemoved = true;
  if (value.source === 'message') attachment.source = 'message';
  const duration = positive(value.durationSeconds);
  const fps = positive(value.fps);
  if (duration !== undefined) attachment.durationSeconds = duration;
  if (fps !== undefined) attachment.fps = fps;
  if (isObject(value.capture)) {
    const frame = captureFrameOf(value.capture.frame);
    attachment.capture = frame ? { frame } : {};
  }
  let status = STATUSES.has(value.uploadStatus as string) ? (value.uploadStatus as UploadStatus) : undefined;
  if (attachment.serverAttachmentId) status = 'available';
  else if (status === 'uploading') status = 'pending';
  if (status) attachment.uploadStatus = status;
  if (typeof value.uploadError === 'string' && status !== 'pending') attachment.uploadError = value.uploadError;
  if (!nonBlank(attachment.localPath)) {
    if (attachment.capture) attachment.uploadStatus = 'failed';
    else if (status === 'pending') {
      attachment.uploadStatus = 'failed';
      attachment.uploadError = t('composer.attachment.compressionInterrupted');
    }
  }
  return attachment;
}

// The form a user message keeps of an attachment.
export function messageAttachment(attachment: ComposerAttachment): JsonObject {
  const kept: JsonObject = {
    id: attachment.id,
    name: attachment.name,
    type: attachment.type || 'file',
    size: attachment.size,
    serverAttachmentId: attachment.serverAttachmentId,
    uploadStatus: attachment.uploadStatus,
  };
  if (attachment.mentionedInPrompt !== undefined) kept.mentionedInPrompt = attachment.mentionedInPrompt;
  if (attachment.source !== undefined) kept.source = attachment.source;
  if (attachment.localPath !== undefined) kept.localPath = attachment.localPath;
  return kept;
}

export const isImage = (attachment: Pick<ComposerAttachment, 'type'>) => attachment.type.startsWith('image/');
export const isVideo = (attachment: Pick<ComposerAttachment, 'type'>) => attachment.type.startsWith('video/');

export function asAttachments(list: readonly unknown[]): ComposerAttachment[] {
  return list.filter((item): item is ComposerAttachment => isObject(item) && typeof item.id === 'string');
}
