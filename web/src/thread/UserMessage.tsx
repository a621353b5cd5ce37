// A user message: a right-aligned bubble with chips and attachments, or the small notes a
// storyboard confirmation or revision shows instead.
import { useEffect, useState } from 'react';
import { hasDesktopHost } from '../bridge/bridge';
import { command } from '../bridge/command';
import { canOpenSentReference, openSentReference, type SentReference } from './sentReferences';
import { referenceIcon } from './referencePresentation';
import { useWorkspace } from '../contracts/workspaceStore';
import { formatClockLabel } from '../texts/relativeTime';
import { useT } from '../texts/t';
import { useLanguage } from '../texts/languageStore';
import { MaterialIcon } from '../ui/MaterialIcon';
import { PathChip, ReferenceChip, SkillChip } from './Chips';
import { CopyButton } from './CopyButton';
import { formatByteSize } from './formatting';
import { ImageThumbnail } from './ImageThumbnail';
import { storyboardMessage, userMessagePieces, type MessageAttachment, type MessagePiece } from './userMessageChips';

export interface UserMessageEvent {
  text?: string;
  createdAt?: string;
  steer?: boolean;
  attachments?: MessageAttachment[];
  references?: SentReference[];
}

function SentReferenceChip({ reference }: { reference: SentReference }) {
  const t = useT();
  const serverRoot = useWorkspace((state) => state.settings.aeServerRoot);
  const [broken, setBroken] = useState(false);
  const label = reference.label ?? reference.displayText ?? '';
  const open = () => openSentReference(reference, serverRoot).catch(() => setBroken(true));
  return (
    <button
      type="button"
      className="kiv-chip kiv-reference-chip"
      aria-label={t('reference.history.open', { name: label })}
      disabled={broken || !canOpenSentReference(reference)}
      onClick={() => void open()}
    >
      <MaterialIcon name={referenceIcon(reference as never)} />
      <span>{label}</span>
    </button>
  );
}

function Piece({ piece }: { piece: MessagePiece }) {
  switch (piece.kind) {
    case 'text':
      return <>{piece.text}</>;
    case 'path':
      return <PathChip path={piece.path} />;
    case 'sentReference':
      return <SentReferenceChip reference={piece.reference} />;
    case 'skill':
      return <SkillChip name={piece.name} />;
    case 'reference':
      return <ReferenceChip compName={piece.compName} layerName={piece.layerName} />;
  }
}

function useLocalCopyExists(localPath: string | undefined): boolean {
  const [exists, setExists] = useState(true);
  useEffect(() => {
    if (!localPath || !hasDesktopHost()) return undefined;
    let current = true;
    command('attachment_local_copy_exists', { localPath })
      .then((answer) => current && setExists(answer !== false))
      .catch(() => {});
    return () => {
      current = false;
    };
  }, [localPath]);
  return exists;
}

const isImage = (attachment: MessageAttachment) => !!attachment.type?.startsWith('image/') && !!attachment.localPath;

function AttachmentRow({ attachment }: { attachment: MessageAttachment }) {
  const t = useT();
  const exists = useLocalCopyExists(attachment.localPath);
  const kind = exists ? attachment.type || t('thread.message.file') : t('composer.attachment.localCopyCleared');
  const parts = [kind, formatByteSize(attachment.size ?? 0)];
  if (attachment.uploadStatus) parts.push(t(`thread.upload.${attachment.uploadStatus}`));
  return (
    <div className="kiv-attachment-row" data-kiv-attachment={attachment.name}>
      <MaterialIcon name={attachment.type?.startsWith('image/') ? 'image' : 'description'} />
      <span className="kiv-attachment-name">{attachment.name}</span>
      <span className="kiv-attachment-meta">{parts.join(' · ')}</span>
      {attachment.serverAttachmentId ? <MaterialIcon name="cloud_done" /> : null}
    </div>
  );
}

function AttachmentImage({ attachment, sessionId }: { attachment: MessageAttachment; sessionId: string }) {
  const exists = useLocalCopyExists(attachment.localPath);
  if (!exists) return <AttachmentRow attachment={attachment} />;
  return <ImageThumbnail request={{ sessionId, path: attachment.localPath as string, size: 256 }} alt={attachment.name ?? ''} width={112} />;
}

export function UserMessage({ message, sessionId }: { message: UserMessageEvent; sessionId: string }) {
  const t = useT();
  const locale = useLanguage((state) => state.locale);
  const text = message.text ?? '';
  const storyboard = storyboardMessage(text);
  if (storyboard?.kind === 'confirmation') {
    return <div className="kiv-user-note">{t('thread.storyboard.confirmationMessage')}</div>;
  }
  if (storyboard?.kind === 'revision') {
    return <div className="kiv-user-note">{t('thread.storyboard.revisionMessage', { feedback: storyboard.feedback })}</div>;
  }
  const attachments = (message.attachments ?? []).filter((attachment) => attachment.source !== 'message');
  const images = attachments.filter(isImage);
  const others = attachments.filter((attachment) => !isImage(attachment));
  const clock = formatClockLabel(locale, message.createdAt, Date.now());
  const pieces = userMessagePieces(text, message.attachments ?? [], message.references ?? []);
  return (
    <div className="kiv-user-message" data-kiv-steer={message.steer ? 'true' : undefined}>
      <div className="kiv-user-bubble">
        {message.steer ? <div className="kiv-user-steer">{t('composer.queue.steer')}</div> : null}
        <div className="kiv-user-text">
          {pieces.map((piece, index) => (
            <Piece key={index} piece={piece} />
          ))}
        </div>
        {attachments.length ? (
          <div className="kiv-user-attachments">
            {images.map((attachment, index) => (
              <AttachmentImage key={attachment.id ?? `i${index}`} attachment={attachment} sessionId={sessionId} />
            ))}
            {others.map((attachment, index) => (
              <AttachmentRow key={attachment.id ?? `o${index}`} attachment={attachment} />
            ))}
          </div>
        ) : null}
      </div>
      <div className="kiv-user-footer">
        <CopyButton text={text} label={t('thread.message.copy')} compact />
        <span>
          {t('thread.message.you')}
          {clock ? ` · ${clock}` : ''}
        </span>
      </div>
    </div>
  );
}
