// One attachment in the composer's row or a queued message: thumbnail or icon, name, a
// second line for a cleared copy, an error or a transparency note, the upload ring while
// it uploads, retry for a failed one and the remove button.
import { useEffect, useState } from 'react';
import { useT } from '../../texts/t';
import { ImageThumbnail } from '../../thread/ImageThumbnail';
import { MaterialIcon } from '../../ui/MaterialIcon';
import { ATTACHMENT_CACHE_CLEARED_EVENT } from './attachmentKeep';
import { isImage } from './attachmentRecord';
import type { ComposerAttachment } from '../../stores/composerRecords';
import { localCopyExists } from './attachmentUpload';
import { UploadRing } from './UploadRing';

// Whether the attachment's local copy is still there: checked when shown and after every
// cache clearing; undefined until known.
function useLocalCopy(localPath: string | undefined): boolean | undefined {
  const [exists, setExists] = useState<boolean | undefined>(undefined);
  useEffect(() => {
    if (localPath === undefined) return;
    let current = true;
    const check = () => void localCopyExists(localPath).then((found) => current && setExists(found), () => undefined);
    check();
    window.addEventListener(ATTACHMENT_CACHE_CLEARED_EVENT, check);
    return () => {
      current = false;
      window.removeEventListener(ATTACHMENT_CACHE_CLEARED_EVENT, check);
    };
  }, [localPath]);
  return exists;
}

export interface AttachmentChipProps {
  attachment: ComposerAttachment;
  conversationId: string;
  compact?: boolean;
  onRemove?(id: string): void;
  onRetry?(id: string): void;
}

export function AttachmentChip({ attachment, conversationId, compact, onRemove, onRetry }: AttachmentChipProps) {
  const t = useT();
  const exists = useLocalCopy(attachment.localPath);
  const copyGone = exists === false;
  const status = attachment.uploadStatus ?? 'pending';
  const title = copyGone ? t('composer.attachment.reselect') : attachment.uploadError ?? attachment.name;
  const detail = copyGone
    ? t('composer.attachment.localCopyCleared')
    : attachment.uploadError ?? (attachment.transparencyRemoved ? t('composer.attachment.transparencyRemoved') : undefined);
  const showThumbnail = isImage(attachment) && attachment.localPath !== undefined && exists === true;
  const mayRetry = status === 'failed' && ((attachment.localPath !== undefined && !copyGone) || attachment.capture !== undefined);
  return (
    <div className={`kiv-attachment-chip${compact ? ' kiv-attachment-chip-compact' : ''}`} title={title} data-status={status} data-attachment-id={attachment.id}>
      {showThumbnail ? (
        <ImageThumbnail request={{ sessionId: conversationId, path: attachment.localPath as string, size: 96 }} alt={attachment.name} width={36} />
      ) : (
        <MaterialIcon name={isImage(attachment) ? 'image' : 'attach_file'} />
      )}
      <span className="kiv-attachment-chip-text">
        <span className="kiv-attachment-chip-name">{attachment.name}</span>
        {detail !== undefined && !compact ? <span className="kiv-attachment-chip-detail">{detail}</span> : null}
      </span>
      {status === 'pending' || status === 'uploading' ? <UploadRing status={status} localPath={attachment.localPath} /> : null}
      {mayRetry && onRetry ? (
        <button type="button" className="kiv-attachment-chip-retry" onClick={() => onRetry(attachment.id)}>
          {t('common.retry')}
        </button>
      ) : null}
      {onRemove ? (
        <button
          type="button"
          className="kiv-attachment-chip-remove"
          aria-label={t('composer.attachment.removeNamed', { name: attachment.name })}
          title={t('composer.attachment.remove')}
          onClick={() => onRemove(attachment.id)}
        >
          <MaterialIcon name="close" />
        </button>
      ) : null}
    </div>
  );
}
