// The frames a finished turn viewed, once each, as small image cards carrying the comp and
// time they show.
import { useT } from '../texts/t';
import type { ToolCallRecord } from '../engine/conversationEvents';
import { turnFrames } from './frames';
import { ImageCard } from './ImageCard';

export function FrameStrip({ calls, sessionId }: { calls: readonly ToolCallRecord[]; sessionId: string }) {
  const t = useT();
  const frames = turnFrames(calls);
  if (!frames.length) return null;
  return (
    <div className="kiv-frame-strip" data-kiv-block="frames">
      <div className="kiv-muted">{t('thread.media.frames', { count: frames.length })}</div>
      <div className="kiv-frame-strip-cards">
        {frames.map((frame, index) => (
          <ImageCard key={frame.path} path={frame.path} alt={t('thread.media.frameAlt', { index: index + 1 })} size={96} sessionId={sessionId} frame={frame.context} />
        ))}
      </div>
    </div>
  );
}
