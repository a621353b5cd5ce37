// A group of tool calls: a header with its title, step count and state, and its rows, open
// while the turn or a call runs or something failed, until the user toggles it.
import { memo, useMemo, useRef, useState } from 'react';
import { useLanguage } from '../texts/languageStore';
import { useWorkspace } from '../contracts/workspaceStore';
import { useCountT } from '../texts/t';
import { batchOps, isBatchCall } from './batchOps';
import { formatDuration } from './formatting';
import { StatusMatrix } from './StatusMatrix';
import { callDurationMs } from './toolCopyText';
import type { ToolCallRecord } from './toolCallRecord';
import { groupHeader } from './toolGroupHeader';
import { BatchOpRow, sameCall, ToolRow } from './ToolRow';
import { visibleCalls } from './visibleCalls';

export const ROW_STAGGER_MS = 70;
export const ROW_STAGGER_MAX_MS = 700;

function prefersReducedMotion(): boolean {
  return typeof window !== 'undefined' && !!window.matchMedia?.('(prefers-reduced-motion: reduce)').matches;
}

export interface ToolCallGroupProps {
  calls: readonly ToolCallRecord[];
  now: number;
  turnRunning: boolean;
}

export function ToolCallGroupView({ calls, now, turnRunning }: ToolCallGroupProps) {
  const tc = useCountT();
  const locale = useLanguage((state) => state.locale);
  const developerMode = useWorkspace((state) => state.settings.developerMode);
  const [toggled, setToggled] = useState<boolean | null>(null);
  const shown = useMemo(() => visibleCalls(calls, developerMode), [calls, developerMode]);
  const header = useMemo(() => groupHeader(shown, locale), [shown, locale]);
  const seenRows = useRef(new Map<string, number>());
  if (!shown.length) return null;

  const running = header.state === 'running';
  const open = toggled ?? (turnRunning || running || header.state === 'failed');
  const staggered = open && (turnRunning || running || toggled === true) && !prefersReducedMotion();
  let newcomers = 0;
  const delayOf = (key: string) => {
    const known = seenRows.current.get(key);
    if (known !== undefined) return known;
    const delay = staggered ? Math.min(ROW_STAGGER_MAX_MS, newcomers * ROW_STAGGER_MS) : 0;
    newcomers += 1;
    if (open) seenRows.current.set(key, delay);
    return delay;
  };
  const total = shown.reduce((sum, entry) => sum + (callDurationMs(entry.call) ?? 0), 0);

  return (
    <div className="kiv-tool-group" data-kiv-state={header.state}>
      <button type="button" className="kiv-tool-group-head" aria-expanded={open} onClick={() => setToggled(!open)}>
        <StatusMatrix state={header.state === 'failed' ? 'failed' : header.state} />
        <span className="kiv-tool-group-title">{header.title}</span>
        {header.state !== 'done' ? <span className="kiv-tool-group-steps">{tc('thread.tools.steps', header.steps)}</span> : null}
        {developerMode && header.state !== 'running' && total > 0 ? <span className="kiv-tool-duration">{formatDuration(total)}</span> : null}
      </button>
      {open ? (
        <div className="kiv-tool-rows">
          {shown.map((entry) =>
            isBatchCall(entry.call) ? (
              <div key={entry.call.call.id} className="kiv-batch">
                {batchOps(entry.call).map((op) => (
                  <BatchOpRow key={op.index} op={op} />
                ))}
                <ToolRow call={entry.call} view={entry.view} referenceCount={0} now={now} enterDelayMs={delayOf(entry.call.call.id)} />
              </div>
            ) : (
              <ToolRow
                key={entry.call.call.id}
                call={entry.call}
                view={entry.view}
                referenceCount={entry.referenceCount}
                now={now}
                enterDelayMs={delayOf(entry.call.call.id)}
              />
            ),
          )}
        </div>
      ) : null}
    </div>
  );
}

// A clock tick redraws only groups that hold a running call.
export function sameGroupProps(before: ToolCallGroupProps, after: ToolCallGroupProps): boolean {
  if (before.turnRunning !== after.turnRunning || before.calls.length !== after.calls.length) return false;
  if (!before.calls.every((call, index) => sameCall(call, after.calls[index]))) return false;
  return before.now === after.now || !after.calls.some((call) => call.status === 'running');
}

export const ToolCallGroup = memo(ToolCallGroupView, sameGroupProps);
