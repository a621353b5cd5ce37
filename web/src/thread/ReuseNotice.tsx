// The notice of a reused generated image: what reusing saved, how well the reused image fit,
// and a button asking for a fresh image instead. Shown on the call's row and in its card.
import { useState } from 'react';
import { useT } from '../texts/t';
import { requestFreshImage } from './freshImage';
import type { GeneratedImage } from './generatedImage';
import { useThreadHandlers } from './threadHandlers';

export function ReuseNotice({ image, callId }: { image: GeneratedImage; callId: string }) {
  const t = useT();
  const { onRunPrompt } = useThreadHandlers();
  const [requesting, setRequesting] = useState(false);
  const [failed, setFailed] = useState(false);
  if (!image.reuse) return null;
  const askFresh = async () => {
    // A second press while the first request runs is ignored.
    if (requesting || !onRunPrompt) return;
    setRequesting(true);
    setFailed(false);
    try {
      await requestFreshImage(callId, onRunPrompt);
    } catch {
      setFailed(true);
    } finally {
      setRequesting(false);
    }
  };
  return (
    <div className="kiv-muted kiv-reuse-notice" title={image.reuse.fit ? t('thread.media.reuseFit', { fit: image.reuse.fit }) : undefined}>
      {image.creditsSaved !== undefined ? t('thread.media.reusedSaved', { credits: image.creditsSaved }) : t('thread.media.reused')}{' '}
      <button type="button" className="kiv-chip" disabled={image.freshRequested || requesting || !onRunPrompt} onClick={() => void askFresh()}>
        {t(image.freshRequested ? 'thread.media.freshRequested' : 'thread.media.generateFresh')}
      </button>
      {failed ? <div className="kiv-error-text">{t('thread.media.freshFailed')}</div> : null}
    </div>
  );
}
