// Removing and retrying a composer attachment.
import { workspaceStore } from '../../contracts/workspaceStore';
import { frameImageOf } from '../references/frameReference';
import { asAttachments } from './attachmentRecord';
import { deleteLocalCopy } from './attachmentImport';
import { deleteServerAttachment, localCopyExists, uploadAttachment } from './attachmentUpload';
import { runFrameCapture } from './frameCapture';
import { forgetProgress } from './uploadProgress';

// Drops the frame references made from the attachment's image (from the draft too) and
// the attachment, then deletes its server and local copies (failures are logged). An upload still running deletes its
// server copy itself once it finds the attachment gone.
export async function removeAttachment(id: string): Promise<void> {
  const store = workspaceStore();
  const attachment = asAttachments(store.getState().attachments).find((item) => item.id === id);
  if (!attachment) return;
  const showsImage = (reference: unknown) => attachment.localPath !== undefined && frameImageOf(reference) === attachment.localPath;
  for (const reference of store.getState().selectedReferences.filter(showsImage)) store.getState().removeReference(String((reference as { id: unknown }).id));
  store.setState((state) => ({ attachments: asAttachments(state.attachments).filter((item) => item.id !== id) }));
  forgetProgress(attachment.localPath);
  await deleteServerAttachment(attachment.serverAttachmentId);
  await deleteLocalCopy(attachment.localPath);
}

// Uploads a failed attachment again; a capture without a local copy captures its frame
// again.
export async function retryAttachment(id: string): Promise<void> {
  const attachment = asAttachments(workspaceStore().getState().attachments).find((item) => item.id === id);
  if (!attachment || attachment.serverAttachmentId) return;
  if (attachment.capture && !attachment.localPath) {
    await runFrameCapture(id).catch(() => undefined);
    return;
  }
  if (!attachment.localPath || !(await localCopyExists(attachment.localPath).catch(() => false))) return;
  await uploadAttachment(id).catch(() => undefined);
}
