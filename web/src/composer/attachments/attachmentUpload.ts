// Uploading one attachment's local copy to Kiv-Server: presigned first, the direct upload
// when the server does not offer it. One upload per attachment id at a time; a second
// request joins the first.
import { KivBackendCommandError, failureText } from '../../bridge/backendError';
import { command } from '../../bridge/command';
import { withSessionRetry } from '../../stores/backendConfig';
import { isObject, nonBlank } from '../../stores/values';
import { workspaceStore } from '../../contracts/workspaceStore';
import { t } from '../../texts/t';
import { attachmentLimits, formatLimit, isImage } from './attachmentRecord';
import type { ComposerAttachment } from '../../stores/composerRecords';
import { findAttachment, holdInFlight, isAttachmentInUse, updateAttachment } from './attachmentState';

export const notPersistedText = (name: string) => `${name} is not persisted locally and cannot be uploaded to Kiv-Server.`;
export const noServerIdText = (name: string) => `Kiv-Server did not return an attachment id for ${name}.`;

const running = new Map<string, Promise<ComposerAttachment>>();

const statusOf = (error: unknown) => (error instanceof KivBackendCommandError ? error.status : null);


export async function localCopyExists(localPath: string | undefined): Promise<boolean> {
  const path = nonBlank(localPath);
  if (!path) return false;
  return (await command('attachment_local_copy_exists', { localPath: path })) === true;
}

// Fails with the reselect text when the attachment's local copy is gone.
export async function requireLocalCopy(attachment: ComposerAttachment): Promise<void> {
  if (attachment.localPath !== undefined && !(await localCopyExists(attachment.localPath))) {
    throw new Error(t('composer.attachment.reselect', { name: attachment.name }));
  }
}

function kindOf(type: string): 'video' | 'image' | 'file' {
  if (type.startsWith('video/')) return 'video';
  if (type.startsWith('image/')) return 'image';
  return 'file';
}

async function sendToServer(attachment: ComposerAttachment, localPath: string): Promise<unknown> {
  const settings = workspaceStore().getState().settings;
  const request = { localPath, filename: attachment.name, mimeType: attachment.type, purpose: 'responses_input' };
  let direct: unknown;
  try {
    direct = await withSessionRetry(settings, (config) =>
      command('backend_upload_attachment_direct', { config, request: { ...request, kind: kindOf(attachment.type) } }));
  } catch (error) {
    if (statusOf(error) !== 501) throw error;
    direct = { presignSupported: false };
  }
  if (isObject(direct) && direct.ok === true && direct.presignSupported === true) return direct.attachment;
  return withSessionRetry(settings, (config) => command('backend_upload_attachment', { config, request }));
}

export async function deleteServerAttachment(attachmentId: string | undefined): Promise<void> {
  if (!nonBlank(attachmentId)) return;
  const settings = workspaceStore().getState().settings;
  try {
    await withSessionRetry(settings, (config) => command('backend_delete_attachment', { config, request: { attachmentId } }));
  } catch (error) {
    console.warn('Kiv: deleting the server attachment failed', failureText(error));
  }
}

async function upload(id: string, given: ComposerAttachment | undefined): Promise<ComposerAttachment> {
  const attachment = findAttachment(id) ?? given;
  if (!attachment) throw new Error(notPersistedText(id));
  if (attachment.serverAttachmentId) return attachment;
  const release = holdInFlight([id]);
  try {
    await requireLocalCopy(attachment);
    updateAttachment(id, (item) => ({ ...item, uploadStatus: 'uploading', uploadError: undefined }));
    if (!nonBlank(attachment.localPath)) throw new Error(notPersistedText(attachment.name));
    const record = await sendToServer(attachment, attachment.localPath as string);
    const serverId = isObject(record) ? nonBlank(record.id) : undefined;
    if (!serverId) throw new Error(noServerIdText(attachment.name));
    const uploaded: ComposerAttachment = { ...attachment, serverAttachmentId: serverId, uploadStatus: 'available', uploadError: undefined };
    if (isAttachmentInUse(id)) updateAttachment(id, (item) => ({ ...item, serverAttachmentId: serverId, uploadStatus: 'available', uploadError: undefined }));
    else await deleteServerAttachment(serverId);
    return uploaded;
  } catch (error) {
    const limit = attachmentLimits(workspaceStore().getState().remoteAppConfig).maxImageBytes;
    const text = isImage(attachment) && statusOf(error) === 413
      ? t('composer.attachment.imageTooLarge', { limit: formatLimit(limit) })
      : failureText(error);
    if (isAttachmentInUse(id)) updateAttachment(id, (item) => ({ ...item, uploadStatus: 'failed', uploadError: text }));
    const raised = new Error(text);
    (raised as Error & { status?: number | null }).status = statusOf(error);
    throw raised;
  } finally {
    release();
  }
}

export function uploadAttachment(id: string, given?: ComposerAttachment): Promise<ComposerAttachment> {
  const earlier = running.get(id);
  if (earlier) return earlier;
  const next = upload(id, given).finally(() => running.delete(id));
  running.set(id, next);
  return next;
}

export const failureStatus = (error: unknown): number | null | undefined =>
  isObject(error) && 'status' in error ? (error.status as number | null) : undefined;
