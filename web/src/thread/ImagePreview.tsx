// A full-window preview of a local image: its 1,024 px thumbnail, zoom steps, Escape or a
// click beside the image to close.
import { useEffect, useState } from 'react';
import { createPortal } from 'react-dom';
import { useT } from '../texts/t';
import { thumbnailLoader, type Thumbnail } from './thumbnailLoader';

export const ZOOM_STEPS = [1, 1.5, 2, 3] as const;
const PREVIEW_SIZE = 1024;

export function ImagePreview({ path, alt, sessionId, onClose }: { path: string; alt: string; sessionId: string; onClose: () => void }) {
  const t = useT();
  const [image, setImage] = useState<Thumbnail | 'error' | null>(null);
  const [zoom, setZoom] = useState(0);
  useEffect(() => {
    let current = true;
    thumbnailLoader
      .load({ sessionId, path, size: PREVIEW_SIZE })
      .then((thumbnail) => current && setImage(thumbnail))
      .catch(() => current && setImage('error'));
    return () => {
      current = false;
    };
  }, [sessionId, path]);
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') onClose();
      else if (event.key === '+' || event.key === '=') setZoom((step) => Math.min(step + 1, ZOOM_STEPS.length - 1));
      else if (event.key === '-') setZoom((step) => Math.max(step - 1, 0));
      else return;
      event.preventDefault();
      event.stopPropagation();
    };
    document.addEventListener('keydown', onKey, true);
    return () => document.removeEventListener('keydown', onKey, true);
  }, [onClose]);

  return createPortal(
    <div className="kiv-image-preview" role="dialog" aria-label={alt} onClick={(event) => event.target === event.currentTarget && onClose()}>
      <div className="kiv-image-preview-bar">
        <button type="button" className="kiv-button" disabled={zoom === 0} onClick={() => setZoom(zoom - 1)}>
          {t('thread.media.zoomOut')}
        </button>
        <button type="button" className="kiv-button" disabled={zoom === ZOOM_STEPS.length - 1} onClick={() => setZoom(zoom + 1)}>
          {t('thread.media.zoomIn')}
        </button>
        <button type="button" className="kiv-button" onClick={onClose}>
          {t('thread.media.close')}
        </button>
      </div>
      {image === 'error' ? <span className="kiv-image-thumb-error">{t('thread.media.unavailable')}</span> : null}
      {image && image !== 'error' ? <img src={image.dataUrl} alt={alt} style={{ transform: `scale(${ZOOM_STEPS[zoom]})` }} /> : null}
    </div>,
    document.body,
  );
}
