// The reasoning trace: a header with its state and time, and the text behind a left rule,
// open while it streams unless the user closed it.
import { useLayoutEffect, useRef, useState } from 'react';
import { useT } from '../texts/t';
import { formatDuration } from './formatting';
import { StatusMatrix } from './StatusMatrix';

export interface ReasoningTraceValue {
  text: string;
  startedAt?: string;
  completedAt?: string;
  streaming: boolean;
}

export const REASONING_FADE_AFTER = 280;

const millis = (time: string | undefined) => (time ? Date.parse(time) : Number.NaN);

export function ReasoningTrace({ trace, now }: { trace: ReasoningTraceValue; now: number }) {
  const t = useT();
  const [toggled, setToggled] = useState<boolean | null>(null);
  const open = toggled ?? trace.streaming;
  const body = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    if (trace.streaming && body.current) body.current.scrollTop = body.current.scrollHeight;
  }, [trace.streaming, trace.text]);

  const started = millis(trace.startedAt);
  const thought = formatDuration(millis(trace.completedAt) - started);
  const label = trace.streaming ? t('thread.reasoning.thinking') : thought ? t('thread.reasoning.thoughtFor', { duration: thought }) : t('thread.reasoning.thought');
  const elapsed = trace.streaming ? formatDuration(now - started) : undefined;
  const fades = trace.streaming && trace.text.length > REASONING_FADE_AFTER;
  return (
    <div className="kiv-reasoning" data-kiv-streaming={trace.streaming ? 'true' : 'false'}>
      <button type="button" className="kiv-reasoning-header" aria-expanded={open} onClick={() => setToggled(!open)}>
        <StatusMatrix state={trace.streaming ? 'running' : 'done'} />
        <span>{label}</span>
        {elapsed ? <span className="kiv-reasoning-elapsed">{elapsed}</span> : null}
      </button>
      {open ? (
        <div
          ref={body}
          className={`kiv-reasoning-body${trace.streaming ? ' kiv-reasoning-live' : ''}${fades ? ' kiv-reasoning-fade' : ''}`}
        >
          {trace.text.trim() ? trace.text : t('thread.reasoning.empty')}
        </div>
      ) : null}
    </div>
  );
}
