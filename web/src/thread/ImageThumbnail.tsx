// A thumbnail of a local image, loaded through the shared thumbnail loader: nothing while
// loading, "unavailable" when it cannot be read.
import { useEffect, useState } from 'react';
import { useT } from '../texts/t';
import { thumbnailLoader, type Thumbnail, type ThumbnailRequest } from './thumbnailLoader';

type State = { status: 'loading' } | { status: 'ready'; thumbnail: Thumbnail } | { status: 'error' };

export function ImageThumbnail({ request, alt, width }: { request: ThumbnailRequest; alt: string; width: number }) {
  const t = useT();
  const [state, setState] = useState<State>(() => {
    const hit = thumbnailLoader.cached(request);
    return hit ? { status: 'ready', thumbnail: hit } : { status: 'loading' };
  });
  const { sessionId, path, size, projectDirectory, sessionImages } = request;
  useEffect(() => {
    let current = true;
    thumbnailLoader
      .load({ sessionId, path, size, projectDirectory, sessionImages })
      .then((thumbnail) => current && setState({ status: 'ready', thumbnail }))
      .catch(() => current && setState({ status: 'error' }));
    return () => {
      current = false;
    };
  }, [sessionId, path, size, projectDirectory, sessionImages]);

  return (
    <span className="kiv-image-thumb" style={{ width, height: Math.round(width * 0.66) }} title={path} data-kiv-thumbnail={state.status}>
      {state.status === 'ready' ? <img src={state.thumbnail.dataUrl} alt={alt} /> : null}
      {state.status === 'error' ? <span className="kiv-image-thumb-error">{t('thread.media.unavailable')}</span> : null}
    </span>
  );
}
