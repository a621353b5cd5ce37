// A local image in the thread: its thumbnail (pressing it opens the preview) and, on hover
// or focus, referencing it in the composer, copying or revealing its path and, when
// offered, importing it into After Effects.
import { useState } from 'react';
import { revealInFolder } from '../bridge/openExternal';
import { useT } from '../texts/t';
import { writeClipboardText } from './clipboard';
import { ImagePreview } from './ImagePreview';
import { ImageThumbnail } from './ImageThumbnail';
import { useThreadHandlers, type FrameContext } from './threadHandlers';

export interface ImageCardProps {
  path: string;
  alt: string;
  sessionId: string;
  size?: number;
  offerImport?: boolean;
  frame?: FrameContext;
  sessionImages?: readonly string[];
}

export function ImageCard({ path, alt, sessionId, size = 128, offerImport = false, frame, sessionImages }: ImageCardProps) {
  const t = useT();
  const { onReferenceImage, onRunPrompt } = useThreadHandlers();
  const [previewing, setPreviewing] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const attempt = async (action: () => Promise<unknown>, failure: string) => {
    setMessage(null);
    try {
      await action();
    } catch (error) {
      setMessage(failure || (error instanceof Error ? error.message : String(error)));
    }
  };
  const reveal = () =>
    attempt(async () => {
      if (!(await revealInFolder(path))) throw new Error();
    }, t('thread.media.revealFailed'));

  return (
    <div className="kiv-image-card" style={{ width: size }} data-kiv-image={path}>
      <button type="button" className="kiv-image-card-button" onClick={() => setPreviewing(true)} aria-label={alt}>
        <ImageThumbnail request={{ sessionId, path, size, sessionImages }} alt={alt} width={size} />
      </button>
      <div className="kiv-image-card-actions">
        <button type="button" className="kiv-chip" disabled={!onReferenceImage} onClick={() => void attempt(async () => {
          await onReferenceImage?.(path, frame);
          document.querySelector<HTMLElement>('.kiv-composer [contenteditable="true"]')?.focus();
        }, '')}>
          {t(frame ? 'reference.action.frame' : 'reference.action.image')}
        </button>
        <button type="button" className="kiv-chip" onClick={() => void attempt(() => writeClipboardText(path), '')}>
          {t('thread.media.copyPath')}
        </button>
        <button type="button" className="kiv-chip" onClick={() => void reveal()}>
          {t('thread.media.reveal')}
        </button>
        {offerImport ? (
          <button type="button" className="kiv-chip" disabled={!onRunPrompt} onClick={() => void attempt(async () => onRunPrompt?.(t('thread.media.importPrompt', { path })), '')}>
            {t('thread.media.importToAe')}
          </button>
        ) : null}
      </div>
      {message ? <div className="kiv-error-text">{message}</div> : null}
      {previewing ? <ImagePreview path={path} alt={alt} sessionId={sessionId} onClose={() => setPreviewing(false)} /> : null}
    </div>
  );
}
