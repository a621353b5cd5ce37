// Reveals a streamed message smoothly: the shown length grows once per animation frame,
// keeps going after the stream ends until the whole text shows, and is cut back so no code
// fence shows half-open. A message already finished when first shown, or any message when
// the user prefers reduced motion, shows at once.
import { useEffect, useMemo, useRef, useState } from 'react';
import { fenceSafeLength, revealSpeed } from './streamingReveal';

export interface RevealedText {
  text: string;
  // Code points shown.
  visible: number;
  // True while the stream runs or the shown text is shorter than the whole.
  streaming: boolean;
}

export function prefersReducedMotion(): boolean {
  return typeof window !== 'undefined' && !!window.matchMedia?.('(prefers-reduced-motion: reduce)').matches;
}

export function useStreamingReveal(text: string, streaming: boolean): RevealedText {
  const codePoints = useMemo(() => Array.from(text), [text]);
  const animate = useRef<boolean | null>(null);
  if (animate.current === null) animate.current = streaming && !prefersReducedMotion();
  const [shown, setShown] = useState(0);
  const progress = useRef({ position: 0, speed: revealSpeed(codePoints.length), last: 0 });

  // The speed follows the text whenever it grows.
  useEffect(() => {
    const state = progress.current;
    state.speed = revealSpeed(codePoints.length - state.position);
  }, [codePoints.length]);

  const total = codePoints.length;
  useEffect(() => {
    if (!animate.current) return undefined;
    const state = progress.current;
    if (state.position >= total) return undefined;
    let frame = 0;
    state.last = performance.now();
    const step = (now: number) => {
      state.position = Math.min(total, state.position + (state.speed * Math.max(0, now - state.last)) / 1000);
      state.last = now;
      setShown(Math.floor(state.position));
      if (state.position < total) frame = requestAnimationFrame(step);
    };
    frame = requestAnimationFrame(step);
    return () => cancelAnimationFrame(frame);
  }, [total]);

  if (!animate.current) return { text, visible: total, streaming };
  const due = Math.min(shown, total);
  const visible = fenceSafeLength(codePoints, due, streaming);
  return { text: codePoints.slice(0, visible).join(''), visible, streaming: streaming || due < total };
}
