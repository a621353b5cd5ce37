// Nine dots on a 3 by 3 grid; while running a wave of opacity crosses them.
export type MatrixState = 'running' | 'done' | 'stopped' | 'failed';

const CENTRES = [3, 7, 11];

export function StatusMatrix({ state }: { state: MatrixState }) {
  return (
    <svg className="kiv-status-matrix" data-kiv-state={state} width="14" height="14" viewBox="0 0 14 14" aria-hidden="true">
      {CENTRES.map((cy, row) =>
        CENTRES.map((cx, column) => (
          <circle key={`${row}-${column}`} cx={cx} cy={cy} r={1} style={{ animationDelay: `${-(row + column) * 0.12}s` }} />
        )),
      )}
    </svg>
  );
}
