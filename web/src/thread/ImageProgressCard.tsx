// The progress of an image being generated: a 12 by 9 grid of dots that fills from two
// centres as the progress grows, the size and percent, and the phase.
import type { ToolProgress } from '../engine/conversationEvents';
import { useT } from '../texts/t';
import { isRecord } from './toolCallRecord';

const COLUMNS = 12;
const ROWS = 9;
const CENTRES = [
  [5.5, 4],
  [8.5, 2.5],
] as const;
const PHASES = new Set(['queued', 'generating', 'downloading']);

export const progressFraction = (progress: unknown) =>
  typeof progress === 'number' && Number.isFinite(progress) ? Math.min(1, Math.max(0, progress)) : 0;

// How filled the dot in column c and row r is at progress p, from 0 to 1.
export function dotFill(p: number, c: number, r: number): number {
  const d = Math.min(...CENTRES.map(([x, y]) => Math.hypot(c - x, r - y))) / 7.5;
  return Math.min(1, Math.max(0, (p - d) / 0.35 + 0.15));
}

export function ImageProgressCard({ progress }: { progress?: ToolProgress }) {
  const t = useT();
  const p = progressFraction(progress?.progress);
  const phase = progress?.phase && PHASES.has(progress.phase) ? progress.phase : 'generating';
  const meta = isRecord(progress?.meta) ? progress.meta : {};
  const size = typeof meta.width === 'number' && typeof meta.height === 'number' ? `${meta.width} × ${meta.height}` : null;
  return (
    <div className="kiv-image-progress" data-kiv-phase={phase}>
      <svg viewBox={`0 0 ${COLUMNS} ${ROWS}`} className="kiv-image-progress-dots" aria-hidden="true">
        {Array.from({ length: ROWS }, (_, r) =>
          Array.from({ length: COLUMNS }, (_, c) => {
            const m = dotFill(p, c, r);
            return <circle key={`${c}-${r}`} cx={c + 0.5} cy={r + 0.5} r={0.3} opacity={0.1 + 0.78 * m} data-kiv-filled={m > 0.5 ? 'true' : undefined} />;
          }),
        )}
      </svg>
      <div className="kiv-image-progress-badges">
        {size ? <span className="kiv-chip">{size}</span> : null}
        <span className="kiv-chip">{`${Math.round(p * 100)}%`}</span>
      </div>
      <div className="kiv-muted">{t(`thread.generating.${phase}`)}</div>
    </div>
  );
}
