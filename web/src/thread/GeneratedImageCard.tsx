// The card of a generated image in its call's details: the image, the reuse notice, the
// prompt, its facts and importing it into After Effects.
import { useState } from 'react';
import { useLanguage } from '../texts/languageStore';
import { useT } from '../texts/t';
import { MaterialIcon } from '../ui/MaterialIcon';
import type { GeneratedImage } from './generatedImage';
import { ImageCard } from './ImageCard';
import { ReuseNotice } from './ReuseNotice';
import { useThreadHandlers } from './threadHandlers';

export function GeneratedImageCard({ image, sessionId, callId }: { image: GeneratedImage; sessionId: string; callId: string }) {
  const t = useT();
  const locale = useLanguage((state) => state.locale);
  const { onRunPrompt } = useThreadHandlers();
  const [failed, setFailed] = useState(false);
  const importImage = async () => {
    setFailed(false);
    try {
      await onRunPrompt?.(t('thread.media.importPrompt', { path: image.path }));
    } catch {
      setFailed(true);
    }
  };
  const chips = [
    image.width && image.height ? t('thread.media.dimensions', { width: image.width, height: image.height }) : '',
    image.quality ?? '',
    image.credits !== undefined ? t('thread.media.credits', { credits: image.credits.toLocaleString(locale) }) : '',
  ].filter(Boolean);
  return (
    <div className="kiv-generated-image" data-kiv-generated={image.path}>
      <div className="kiv-question-head">
        <MaterialIcon name="auto_awesome" />
        <span>{t('thread.media.generatedTitle')}</span>
      </div>
      <ImageCard path={image.path} alt={image.prompt ?? t('thread.media.generatedTitle')} sessionId={sessionId} />
      <ReuseNotice image={image} callId={callId} />
      {image.prompt ? <div className="kiv-generated-prompt">{image.prompt}</div> : null}
      {chips.length ? (
        <div className="kiv-image-progress-badges">
          {chips.map((chip) => (
            <span key={chip} className="kiv-chip">
              {chip}
            </span>
          ))}
        </div>
      ) : null}
      <button type="button" className="kiv-button kiv-button-primary" disabled={!onRunPrompt} onClick={() => void importImage()}>
        {t('thread.media.importToAe')}
      </button>
      {failed ? <div className="kiv-error-text">{t('thread.deliverable.actionFailed')}</div> : null}
    </div>
  );
}
