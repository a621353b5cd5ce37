// Removing and retrying a composer attachment.
import { isObject } from '../../stores/values';
import { workspaceStore } from '../../stores/workspaceStore';
import { asAttachments } from './attachmentRecord';
import { deleteLocalCopy } from './attachmentImport';
import { deleteServerAttachment, localCopyExists, uploadAttachment } from './attachmentUpload';
import { forgetProgress } from './uploadProgress';

// Drops the attachment and the frame references made from its image, then deletes its
// server and local copies (failures are logged). An upload still running deletes its
// server copy itself once it finds the attachment gone.
export async function removeAttachment(id: string): Promise<void> {
  const store = workspaceStore();
  const attachment = asAttachments(store.getState().attachments).find((item) => item.id === id);
  if (!attachment) return;
  store.setState((state) => ({
    attachments: asAttachments(state.attachments).filter((item) => item.id !== id),
    selectedReferences: state.selectedReferences.filter(
      (reference) => !(isObject(reference) && reference.kind === 'frame' && isObject(reference.target) && reference.target.image === attachment.localPath),
    ),
  }));
  forgetProgress(attachment.localPath);
  await deleteServerAttachment(attachment.serverAttachmentId);
  await deleteLocalCopy(attachment.localPath);
}

// Uploads a failed attachment again; a capture without a local copy cannot be retried here.
export async function retryAttachment(id: string): Promise<void> {
  const attachment = asAttachments(workspaceStore().getState().attachments).find((item) => item.id === id);
  if (!attachment || attachment.serverAttachmentId) return;
  if (!attachment.localPath || !(await localCopyExists(attachment.localPath).catch(() => false))) return;
  await uploadAttachment(id).catch(() => undefined);
}
