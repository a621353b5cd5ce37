// The commands of local files, attachments, images, the clipboard and storyboards: what each
// takes and what the page keeps of its answer.
import type { BackendCommandConfig } from '../authSource';
import type { Decoders } from '../commandTypes';
import { asIs, isJson, objects, text, type Json } from '../decode';
import { malformedAnswer } from './conversationStore';

type Request = { request: Json };
type ServerCall = { config: BackendCommandConfig } & Json;

const isByte = (value: unknown) => Number.isInteger(value) && (value as number) >= 0 && (value as number) <= 255;
const isBytes = (value: unknown): value is number[] => Array.isArray(value) && value.every(isByte);

// An image file's bytes as the core read them.
export interface ImageReference {
  filename: string;
  mimeType: string;
  bytes: number[];
}

// Nothing when the core answered nothing; an answer without a MIME type and bytes fails.
function decodeImageReference(value: unknown): ImageReference | undefined {
  if (value === undefined || value === null) return undefined;
  if (!isJson(value) || typeof value.mimeType !== 'string' || !isBytes(value.bytes)) throw malformedAnswer('read_local_image_reference');
  return { filename: text(value.filename) ?? '', mimeType: value.mimeType, bytes: value.bytes };
}

// One entry the native clipboard holds.
export interface ClipboardEntry {
  path: string;
  name?: string;
  mimeType?: string;
}

function decodeClipboard(value: unknown): ClipboardEntry[] {
  return objects(value).flatMap((entry) => {
    const path = text(entry.path);
    return path === undefined ? [] : [{ path, name: text(entry.name), mimeType: text(entry.mimeType) }];
  });
}

function decodeBytes(value: unknown): number[] {
  if (!isBytes(value)) throw malformedAnswer('read_clipboard_file');
  return value;
}

// A described local file: its path, whether it exists and its kind, with what else the core
// said of it.
export type DescribedFile = Json & { path: string; exists: boolean; kind: string };

// Nothing when the core answered nothing; otherwise the entries that name a path.
function decodeDescribed(value: unknown): DescribedFile[] | undefined {
  if (value === undefined || value === null) return undefined;
  return objects(value).flatMap((entry) =>
    typeof entry.path === 'string' ? [{ ...entry, path: entry.path, exists: entry.exists === true, kind: text(entry.kind) ?? '' }] : []);
}

// One attachment the core copied into the composer's folder; members of the wrong kind are
// left out.
export interface StagedAttachment {
  id?: string;
  localPath?: string;
  name?: string;
  size?: number;
  type?: string;
  importedAt?: string;
  textPreview?: string;
}

export interface StagedAttachments {
  attachments: StagedAttachment[];
}

const STAGED_FIELDS = { id: 'string', localPath: 'string', name: 'string', size: 'number', type: 'string', importedAt: 'string', textPreview: 'string' } as const;

function stagedAttachment(entry: Json): StagedAttachment {
  const staged: Json = {};
  for (const [key, kind] of Object.entries(STAGED_FIELDS)) if (typeof entry[key] === kind) staged[key] = entry[key];
  return staged;
}

const decodeStaged = (value: unknown): StagedAttachments | undefined =>
  isJson(value) ? { attachments: objects(value.attachments).map(stagedAttachment) } : undefined;

export interface VideoInfo {
  name?: string;
  type?: string;
  size?: number;
  durationSeconds?: number;
  fps?: number;
  matchingPath?: string;
}

const VIDEO_FIELDS = { name: 'string', type: 'string', size: 'number', durationSeconds: 'number', fps: 'number', matchingPath: 'string' } as const;

function decodeVideoInfo(value: unknown): VideoInfo | undefined {
  if (!isJson(value)) return undefined;
  const info: Json = {};
  for (const [key, kind] of Object.entries(VIDEO_FIELDS)) if (typeof value[key] === kind) info[key] = value[key];
  return info;
}

export interface Storyboard {
  html: string;
  images: Record<string, string>;
}

function decodeStoryboard(value: unknown): Storyboard {
  if (!isJson(value) || typeof value.html !== 'string') throw malformedAnswer('read_storyboard');
  const images: Record<string, string> = {};
  if (isJson(value.images)) for (const [key, image] of Object.entries(value.images)) if (typeof image === 'string') images[key] = image;
  return { html: value.html, images };
}

function decodeExpression(value: unknown): string {
  if (typeof value !== 'string') throw malformedAnswer('read_local_delivery_expression');
  return value;
}

// A generation job as the server reports it: its error and result only when they are objects,
// the result's images only its objects. Nothing when the core answered nothing.
export interface MediaJob {
  id?: unknown;
  status?: unknown;
  progress?: unknown;
  pollAfterMs?: unknown;
  estimatedSeconds?: unknown;
  elapsedMs?: unknown;
  error?: { code?: unknown; message?: unknown };
  result?: Json & { images?: Json[]; usage?: { credits?: unknown } };
  [other: string]: unknown;
}

function decodeJob(value: unknown): MediaJob | undefined {
  if (!isJson(value)) return undefined;
  const job: MediaJob = { ...value };
  if (!isJson(value.error)) delete job.error;
  if (isJson(value.result)) {
    const result: MediaJob['result'] = { ...value.result };
    if (Array.isArray(value.result.images)) result.images = objects(value.result.images);
    else delete result.images;
    if (!isJson(value.result.usage)) delete result.usage;
    job.result = result;
  } else delete job.result;
  return job;
}

const jsonOrNothing = (value: unknown): Json | undefined => (isJson(value) ? value : undefined);

export type MediaCommands = {
  // The request goes on as given; the core refuses one that is no object.
  read_local_image_reference: { args: { request: unknown }; answer: ImageReference | undefined };
  read_local_image_thumbnail: { args: Request; answer: unknown };
  import_composer_attachments: { args: { attachments: Json[] }; answer: StagedAttachments | undefined };
  delete_composer_attachment: { args: { request: { localPath: string } }; answer: unknown };
  attachment_local_copy_exists: { args: { localPath: string }; answer: boolean | undefined };
  read_local_video_info: { args: { path: string; attachmentPaths: string[] }; answer: VideoInfo | undefined };
  backend_upload_attachment_direct: { args: ServerCall; answer: Json | undefined };
  backend_upload_attachment: { args: ServerCall; answer: unknown };
  backend_delete_attachment: { args: ServerCall; answer: unknown };
  backend_design_image_prompt: { args: ServerCall; answer: Json | undefined };
  backend_create_image_job: { args: ServerCall; answer: MediaJob | undefined };
  backend_get_image_job: { args: ServerCall; answer: MediaJob | undefined };
  backend_download_image_job_result: { args: ServerCall; answer: Json | undefined };
  backend_create_3d_job: { args: ServerCall; answer: MediaJob | undefined };
  backend_get_3d_job: { args: ServerCall; answer: MediaJob | undefined };
  backend_download_3d_job_result: { args: ServerCall; answer: unknown };
  clipboard_files: { args: undefined; answer: ClipboardEntry[] };
  read_clipboard_file: { args: { path: string }; answer: number[] };
  describe_local_files: { args: { paths: string[]; aeProjectDirectory: string | null }; answer: DescribedFile[] | undefined };
  open_local_delivery_file: { args: Json; answer: unknown };
  read_local_delivery_expression: { args: Json; answer: string };
  read_storyboard: { args: { directory: string; imagePaths: string[] }; answer: Storyboard };
  open_storyboard: { args: { directory: string }; answer: unknown };
};

export const mediaDecoders: Decoders<MediaCommands> = {
  read_local_image_reference: decodeImageReference,
  read_local_image_thumbnail: asIs,
  import_composer_attachments: decodeStaged,
  delete_composer_attachment: asIs,
  attachment_local_copy_exists: (value) => (typeof value === 'boolean' ? value : undefined),
  read_local_video_info: decodeVideoInfo,
  backend_upload_attachment_direct: jsonOrNothing,
  backend_upload_attachment: asIs,
  backend_delete_attachment: asIs,
  backend_design_image_prompt: jsonOrNothing,
  backend_create_image_job: decodeJob,
  backend_get_image_job: decodeJob,
  backend_download_image_job_result: jsonOrNothing,
  backend_create_3d_job: decodeJob,
  backend_get_3d_job: decodeJob,
  backend_download_3d_job_result: asIs,
  clipboard_files: decodeClipboard,
  read_clipboard_file: decodeBytes,
  describe_local_files: decodeDescribed,
  open_local_delivery_file: asIs,
  read_local_delivery_expression: decodeExpression,
  read_storyboard: decodeStoryboard,
  open_storyboard: asIs,
};
