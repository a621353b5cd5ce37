// Reference images for a generation: each local file is read, an SVG rasterised to PNG,
// staged as an attachment copy, uploaded for the agent's turn and the copy removed again.
import { command } from '../bridge/command';
import type { BackendCommandConfig } from '../bridge/authSource';
import { isObject } from '../stores/values';
import { abortFailure, mediaCommand } from './mediaToolCommon';
import { rasterizeReferenceSvg } from './svgRaster';

export const REFERENCE_NEEDS_HOST = 'Local image references require the Kiv desktop runtime.';
export const REFERENCE_NOT_STAGED = 'Could not stage the reference image for upload.';
export const REFERENCE_NOT_UPLOADED = 'Reference image upload did not complete.';

interface ReadReference {
  filename: string;
  mimeType: string;
  bytes: number[];
}

function throwIfAborted(signal: AbortSignal | undefined): void {
  if (signal?.aborted) throw abortFailure();
}

async function readReference(path: string, folder: string | undefined): Promise<ReadReference> {
  const read = await mediaCommand('read_local_image_reference', { request: { path, aeProjectDirectory: folder } });
  if (!read) throw new Error(REFERENCE_NEEDS_HOST);
  if (read.mimeType !== 'image/svg+xml') return read;
  const png = await rasterizeReferenceSvg(Uint8Array.from(read.bytes));
  return { filename: read.filename.replace(/\.svg$/i, '.png'), mimeType: 'image/png', bytes: Array.from(png) };
}

async function stage(reference: ReadReference): Promise<string> {
  const staged = await mediaCommand('import_composer_attachments', {
    attachments: [{
      id: globalThis.crypto.randomUUID(),
      name: reference.filename,
      mimeType: reference.mimeType,
      bytes: reference.bytes,
      size: reference.bytes.length,
    }],
  });
  const localPath = staged?.attachments?.[0]?.localPath;
  if (typeof localPath !== 'string' || localPath === '') throw new Error(REFERENCE_NOT_STAGED);
  return localPath;
}

async function upload(config: BackendCommandConfig, localPath: string, reference: ReadReference): Promise<string> {
  const answer = await mediaCommand('backend_upload_attachment_direct', {
    config,
    request: { localPath, filename: reference.filename, mimeType: reference.mimeType, kind: 'image', purpose: 'responses_input' },
  });
  const id = isObject(answer?.attachment) ? answer.attachment.id : undefined;
  if (!answer?.ok || typeof id !== 'string' || id === '') throw new Error(REFERENCE_NOT_UPLOADED);
  return id;
}

export async function uploadReferenceImages(
  config: BackendCommandConfig,
  paths: readonly string[],
  folder: string | undefined,
  signal: AbortSignal | undefined,
): Promise<string[]> {
  const ids: string[] = [];
  for (const path of [...new Set(paths)]) {
    throwIfAborted(signal);
    const reference = await readReference(path, folder);
    throwIfAborted(signal);
    const localPath = await stage(reference);
    try {
      throwIfAborted(signal);
      ids.push(await upload(config, localPath, reference));
    } finally {
      await command('delete_composer_attachment', { request: { localPath } }).catch(() => undefined);
    }
  }
  throwIfAborted(signal);
  return ids;
}
