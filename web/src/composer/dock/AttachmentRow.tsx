// The composer card's row of attachment chips; frame captures show compact.
import { AttachmentChip } from '../attachments/AttachmentChip';
import { removeAttachment, retryAttachment } from '../attachments/attachmentActions';
import type { ComposerAttachment } from '../../stores/composerRecords';

export function AttachmentRow({ attachments, conversationId }: { attachments: readonly ComposerAttachment[]; conversationId: string }) {
  return (
    <div className="kiv-attachment-row">
      {attachments.map((attachment) => (
        <AttachmentChip
          key={attachment.id}
          attachment={attachment}
          conversationId={conversationId}
          compact={attachment.capture !== undefined}
          onRemove={(id) => void removeAttachment(id)}
          onRetry={(id) => void retryAttachment(id)}
        />
      ))}
    </div>
  );
}
