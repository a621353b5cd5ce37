// Puts the composer behind the workspace and the engine: the dock in its slot, `runTask`,
// the queue drain and composer writes as workspace hooks, the composer and attachment
// ports the turn pipeline calls, and the thread's "reference this image" handler.
import { installAttachmentPort, installComposerPort } from '../../engine/enginePorts';
import { installRecordHooks } from '../../stores/recordHooks';
import { workspaceStore } from '../../contracts/workspaceStore';
import { installWorkspaceHooks } from '../../contracts/workspaceHooks';
import { installWorkspaceSlot } from '../../contracts/workspaceSlots';
import { installThreadHandlers } from '../../thread/threadHandlers';
import { prepareAttachments, startVideoUploads } from '../attachments/attachmentPreparation';
import { failStrandedCaptures, referenceImage } from '../attachments/frameCapture';
import { normaliseAttachment } from '../attachments/attachmentRecord';
import { listenForUploadProgress } from '../attachments/uploadProgress';
import { ComposerDock } from './ComposerDock';
import { addSteerMessage, drainQueue, queueFirst, restoreComposer, runTask, setQueueDrainAllowed } from './composerQueue';
import { ComposerWrites } from './composerWrites';
import { requestAttachmentPicker } from './pickerRequests';

let installed = false;

export function installComposerDock(): void {
  if (installed) return;
  installed = true;
  const writes = new ComposerWrites(workspaceStore());
  writes.follow();
  if (typeof window !== 'undefined') window.addEventListener('blur', () => writes.flush());
  installRecordHooks({ attachment: normaliseAttachment });
  installWorkspaceSlot('composerDock', ComposerDock);
  installWorkspaceHooks({
    runTask,
    setQueueDrainAllowed,
    flushComposerWrites: () => writes.flush(),
    openAttachmentPicker: requestAttachmentPicker,
  });
  installComposerPort({ drainQueue, restoreComposer, queueFirst, addSteerMessage });
  installAttachmentPort({
    prepareAttachments: (attachments) => prepareAttachments(attachments),
    startVideoUploads: (_conversationId, attachments) => startVideoUploads(attachments),
  });
  listenForUploadProgress();
  workspaceStore().subscribe((state, previous) => {
    if (state.activeSessionId !== previous.activeSessionId) failStrandedCaptures();
  });
  installThreadHandlers({ onReferenceImage: (path, frame) => referenceImage(path, frame) });
}
