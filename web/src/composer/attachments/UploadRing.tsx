// The status ring of an attachment being uploaded: the reported share once the core
// reports progress, an eased stand-in before that.
import { useEffect, useState } from 'react';
import { useT } from '../../texts/t';
import { prefersReducedMotion } from '../../thread/useStreamingReveal';
import type { UploadStatus } from '../../stores/composerRecords';
import { EASE_CEILING, EASE_START, EASE_STEP_MS, easedStep, useReportedProgress } from './uploadProgress';

const RADIUS = 8;
const CIRCUMFERENCE = 2 * Math.PI * RADIUS;

function useEasedFraction(active: boolean): number {
  const [fraction, setFraction] = useState(() => (prefersReducedMotion() ? EASE_CEILING : EASE_START));
  useEffect(() => {
    if (!active || prefersReducedMotion()) return;
    const timer = setInterval(() => setFraction(easedStep), EASE_STEP_MS);
    return () => clearInterval(timer);
  }, [active]);
  return fraction;
}

export function UploadRing({ status, localPath }: { status: UploadStatus; localPath?: string }) {
  const t = useT();
  const reported = useReportedProgress(localPath);
  const eased = useEasedFraction(reported === undefined);
  const fraction = reported ?? eased;
  const percent = Math.round(fraction * 100);
  return (
    <span
      className="kiv-upload-ring"
      role="progressbar"
      aria-label={t(`thread.upload.${status}`)}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={percent}
      data-status={status}
    >
      <svg viewBox="0 0 20 20" width="20" height="20" aria-hidden="true">
        <circle cx="10" cy="10" r={RADIUS} className="kiv-upload-ring-track" />
        <circle
          cx="10"
          cy="10"
          r={RADIUS}
          className="kiv-upload-ring-bar"
          strokeDasharray={CIRCUMFERENCE}
          strokeDashoffset={CIRCUMFERENCE * (1 - fraction)}
        />
      </svg>
    </span>
  );
}
