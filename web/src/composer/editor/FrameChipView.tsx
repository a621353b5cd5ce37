// A frame reference in the editor: the compact chip of the attachment that holds its image,
// with retry and remove; the reference's own label while that attachment is not there.
import { NodeViewWrapper, type ReactNodeViewProps } from '@tiptap/react';
import { useWorkspace } from '../../contracts/workspaceStore';
import { removeAttachment, retryAttachment } from '../attachments/attachmentActions';
import { AttachmentChip } from '../attachments/AttachmentChip';
import { asAttachments } from '../attachments/attachmentRecord';
import { frameImageOf } from '../references/frameReference';
import { referenceIcon, type ReferencePresentationRecord } from '../../thread/referencePresentation';
import { MaterialIcon } from '../../ui/MaterialIcon';
import { referenceChipLabel } from './chipLabel';

export function FrameChipView({ node }: ReactNodeViewProps) {
  const reference = node.attrs.reference as ReferencePresentationRecord;
  const image = frameImageOf(reference);
  const attachment = useWorkspace((state) => asAttachments(state.attachments).find((item) => item.localPath === image));
  const conversationId = useWorkspace((state) => state.activeSessionId);
  return (
    <NodeViewWrapper as="span" className="kiv-composer-chip kiv-composer-reference kiv-composer-frame" contentEditable={false} data-kiv-reference="">
      {attachment ? (
        <AttachmentChip
          attachment={attachment}
          conversationId={conversationId}
          compact
          onRemove={(id) => void removeAttachment(id)}
          onRetry={(id) => void retryAttachment(id)}
        />
      ) : (
        <>
          <MaterialIcon name={referenceIcon(reference)} />
          <span className="kiv-composer-chip-label">{referenceChipLabel(reference)}</span>
        </>
      )}
    </NodeViewWrapper>
  );
}
