// Adding files to the composer: each file is checked against its limits before a byte is
// read, shrunk when it is an oversized image, copied into the local attachment store on
// its own (`import_composer_attachments`, one file per call) and then uploaded. A file
// whose conversation was left, or that the user removed, while it was read is dropped.
import { hasDesktopHost } from '../../bridge/bridge';
import { command } from '../../bridge/command';
import { nonBlank, randomId } from '../../stores/values';
import { workspaceStore } from '../../contracts/workspaceStore';
import { t } from '../../texts/t';
import { addTaskFailure } from '../dock/taskFailure';
import { addFrameReference } from '../references/frameReference';
import { STORE_LIMIT_BYTES, asAttachments, attachmentLimits, attachmentsEnabled, formatLimit, limitFor, mimeTypeOf, storeLimitText, tooLargeText, tooManyText } from './attachmentRecord';
import type { CaptureFrame, ComposerAttachment } from '../../stores/composerRecords';
import { holdInFlight, updateAttachment } from './attachmentState';
import { uploadAttachment } from './attachmentUpload';
import { canvasCodec, needsShrinking, shrinkImage, ShrinkError, type ImageCodec } from './imageShrink';

export interface AddAttachmentOptions {
  // The attachment id this file fills (a capture's placeholder).
  fillId?: string;
  // The comp frame the files show: each imported file also becomes a frame reference.
  frame?: CaptureFrame;
  // The caller shows failures itself (a window without the conversation's thread): they
  // are raised instead of becoming a failure card in the active conversation.
  raiseFailures?: boolean;
  codec?: () => ImageCodec;
}

interface Entry {
  id: string;
  file: File;
  type: string;
  marked: boolean;
}

// Thrown to end the action quietly: the conversation changed while a file was read.
class Interrupted extends Error {}

const store = () => workspaceStore();
const inComposer = (id: string) => asAttachments(store().getState().attachments).some((item) => item.id === id);

// A file that fills a capture's placeholder stays a capture.
function putInComposer(attachment: ComposerAttachment): void {
  store().setState((state) => {
    const list = asAttachments(state.attachments);
    const at = list.findIndex((item) => item.id === attachment.id);
    const capture = at >= 0 ? list[at].capture : undefined;
    const entry = capture ? { ...attachment, capture } : attachment;
    return { attachments: at >= 0 ? list.map((item, index) => (index === at ? entry : item)) : [...list, entry] };
  });
}

const markFailed = (id: string, text: string) => updateAttachment(id, (item) => ({ ...item, uploadStatus: 'failed', uploadError: text }));

export async function deleteLocalCopy(localPath: string | undefined): Promise<void> {
  const path = nonBlank(localPath);
  if (!path) return;
  await command('delete_composer_attachment', { request: { localPath: path } }).catch((error) =>
    console.warn('Kiv: deleting the local attachment copy failed', error instanceof Error ? error.message : error));
}

async function importOne(entry: Entry, file: File): Promise<ComposerAttachment> {
  const bytes = new Uint8Array(await file.arrayBuffer());
  const reply = await command('import_composer_attachments', {
    attachments: [{ id: entry.id, name: file.name, size: file.size, mimeType: entry.type, bytes: Array.from(bytes) }],
  });
  const record = reply?.attachments.find((item) => item.id === entry.id);
  if (record?.localPath === undefined) throw new Error(t('errors.attachments.notPersisted'));
  const attachment: ComposerAttachment = {
    id: entry.id,
    name: record.name ?? file.name,
    size: record.size ?? file.size,
    type: record.type || entry.type,
    localPath: record.localPath,
    uploadStatus: 'pending',
  };
  if (record.importedAt !== undefined) attachment.importedAt = record.importedAt;
  if (record.textPreview !== undefined) attachment.textPreview = record.textPreview;
  return attachment;
}

export async function addAttachments(files: readonly File[], options: AddAttachmentOptions = {}): Promise<ComposerAttachment[]> {
  if (files.length === 0) return [];
  const initial = store().getState();
  const conversationId = initial.activeSessionId;
  if (!attachmentsEnabled(initial.remoteAppConfig)) {
    if (options.raiseFailures) throw new Error(t('errors.attachmentsDisabled.import'));
    addTaskFailure(conversationId, t('errors.attachmentsDisabled.title'), t('errors.attachmentsDisabled.import'), ['Open Settings']);
    return [];
  }
  const limits = attachmentLimits(initial.remoteAppConfig);
  const entries: Entry[] = files.map((file, index) => {
    const type = mimeTypeOf(file);
    const id = index === 0 && options.fillId ? options.fillId : randomId();
    return { id, file, type, marked: needsShrinking({ type, size: file.size }, limitFor(type, limits)) };
  });
  const release = holdInFlight(entries.map((entry) => entry.id));
  const waiting = new Set(entries.filter((entry) => entry.marked).map((entry) => entry.id));
  const stillHere = () => store().getState().activeSessionId === conversationId;
  const interrupt = () => {
    for (const id of waiting) markFailed(id, t('composer.attachment.compressionInterrupted'));
    waiting.clear();
  };
  const imported: ComposerAttachment[] = [];
  try {
    if (!hasDesktopHost()) throw new Error(t('errors.desktop.attachments'));
    const held = asAttachments(initial.attachments).length;
    if (held + files.length - (options.fillId ? 1 : 0) > limits.maxPerResponse) throw new Error(tooManyText(limits.maxPerResponse));
    for (const entry of entries) {
      if (entry.marked) putInComposer({ id: entry.id, name: entry.file.name, size: entry.file.size, type: entry.type, uploadStatus: 'pending' });
    }
    for (const entry of entries) {
      let file = entry.file;
      let transparencyRemoved = false;
      const limit = limitFor(entry.type, limits);
      if (entry.marked) {
        let failure: string | undefined;
        try {
          const shrunk = await shrinkImage(file, limit, (options.codec ?? canvasCodec)());
          file = shrunk.file;
          transparencyRemoved = shrunk.transparencyRemoved;
        } catch (error) {
          const reason = error instanceof ShrinkError ? error.reason : 'decode_failed';
          failure = t(reason === 'too_large' ? 'composer.attachment.compressionTooLarge' : 'composer.attachment.compressionFailed', { limit: formatLimit(limit) });
        }
        if (!stillHere()) throw new Interrupted();
        if (!inComposer(entry.id)) {
          waiting.delete(entry.id);
          continue;
        }
        if (failure) {
          waiting.delete(entry.id);
          markFailed(entry.id, failure);
          continue;
        }
      }
      // Both limits are checked on the size the file announces, before any byte is read.
      if (file.size > limit) throw new Error(tooLargeText(file.name, limit));
      if (file.size > STORE_LIMIT_BYTES) throw new Error(storeLimitText(file.name));
      const attachment = await importOne({ ...entry, type: file === entry.file ? entry.type : file.type }, file);
      const fillGone = options.fillId !== undefined && !inComposer(options.fillId);
      if (!stillHere() || fillGone) {
        await deleteLocalCopy(attachment.localPath);
        if (options.fillId !== undefined) {
          interrupt();
          throw new Error(t('reference.frame.draftChanged'));
        }
        throw new Interrupted();
      }
      const placeholderGone = entry.marked && !inComposer(entry.id);
      waiting.delete(entry.id);
      if (placeholderGone) {
        await deleteLocalCopy(attachment.localPath);
        continue;
      }
      if (transparencyRemoved) attachment.transparencyRemoved = true;
      putInComposer(attachment);
      if (options.frame && attachment.localPath) addFrameReference(options.frame, attachment.localPath);
      imported.push(attachment);
    }
    for (const attachment of imported) await uploadAttachment(attachment.id).catch(() => undefined);
    return imported;
  } catch (error) {
    if (error instanceof Interrupted) {
      interrupt();
      return imported;
    }
    const text = error instanceof Error ? error.message : String(error);
    for (const id of waiting) markFailed(id, text);
    if (options.fillId !== undefined || options.raiseFailures) throw error;
    addTaskFailure(conversationId, t('errors.attachmentImport.title'), text, ['Choose another file', 'Open Settings']);
    return imported;
  } finally {
    release();
  }
}
