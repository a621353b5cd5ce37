// Keeps the drawn turns of a thread to the visible part of its scroll area: measures each
// drawn turn, follows the scroll position, and draws a turn on demand (the browser's find
// reached its hidden text, or a collaborator's place is wanted). Without a scroll area the
// thread draws every turn.
import { startTransition, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import type { ThreadTurn } from './threadTurns';
import { drawnRange, EMPTY_RANGE, sameRange, settledEstimate, slotOffsets, turnSearchText, type TurnRange, type ViewportPlace } from './turnWindow';

const searchTexts = new WeakMap<ThreadTurn, string>();

function searchTextOf(turn: ThreadTurn): string {
  let text = searchTexts.get(turn);
  if (text === undefined) {
    text = turnSearchText(turn);
    searchTexts.set(turn, text);
  }
  return text;
}

function placeOf(scrollElement: HTMLElement, thread: HTMLElement): ViewportPlace {
  const threadTop = thread.getBoundingClientRect().top - scrollElement.getBoundingClientRect().top + scrollElement.scrollTop;
  return { scrollTop: scrollElement.scrollTop, clientHeight: scrollElement.clientHeight, threadTop };
}

export interface TurnWindow {
  // Whether the turn at this index is drawn, and the height and text of its slot when not.
  drawn(index: number): boolean;
  slotHeight(index: number): number;
  slotText(index: number): string;
  // Watches drawn slots' sizes; undefined when every turn is drawn.
  observer: ResizeObserver | undefined;
  // Draws the turn at once (its slot is then in the document with its content).
  draw(index: number): void;
}

export function useTurnWindow(turns: readonly ThreadTurn[], scrollElement: HTMLElement | null, thread: HTMLElement | null, sessionId: string): TurnWindow {
  const measured = useRef(new Map<string, number>());
  const texts = useRef(new Map<string, string>());
  // The slots of drawn turns, as the size watcher met them.
  const slots = useRef(new Map<string, HTMLElement>());
  const session = useRef(sessionId);
  // Until the scroll area has moved in this session, the thread is taken as scrolled to its
  // newest content (a thread opens following it).
  const place = useRef<ViewportPlace | undefined>(undefined);
  // The height taken for turns never drawn, kept while the measured mean stays near it.
  const estimateInUse = useRef<number | undefined>(undefined);
  if (session.current !== sessionId) {
    session.current = sessionId;
    measured.current = new Map();
    texts.current = new Map();
    slots.current = new Map();
    place.current = undefined;
    estimateInUse.current = undefined;
  }
  const [measures, setMeasures] = useState(0);
  const [range, setRange] = useState<TurnRange>(EMPTY_RANGE);
  const [pinned, setPinned] = useState<{ sessionId: string; key: string }>();
  const virtual = !!scrollElement && !!thread;

  const keys = useMemo(() => turns.map((turn) => turn.key), [turns]);
  // The measures count marks new heights in the map.
  const estimate = useMemo(() => {
    estimateInUse.current = settledEstimate(estimateInUse.current, measured.current);
    return estimateInUse.current;
  }, [measures, sessionId]);
  const offsets = useMemo(() => slotOffsets(keys, measured.current, estimate), [keys, estimate, measures, sessionId]);
  const offsetsNow = useRef(offsets);
  offsetsNow.current = offsets;

  const update = useCallback(() => {
    // The visible height is read only before the first scroll: reading it after a commit
    // would lay the whole thread out once more in the same frame.
    const fallback = place.current ? 0 : (scrollElement?.clientHeight ?? 0);
    const next = drawnRange(offsetsNow.current, place.current, fallback);
    setRange((current) => (sameRange(current, next) ? current : next));
  }, [scrollElement]);

  useLayoutEffect(() => {
    if (virtual) update();
  }, [virtual, offsets, sessionId, update]);

  useEffect(() => {
    if (!scrollElement || !thread) return undefined;
    // Turns coming into the overscan are drawn in a transition, so drawing them yields to
    // the frames of the scroll itself.
    const onScroll = () => {
      place.current = placeOf(scrollElement, thread);
      startTransition(update);
    };
    scrollElement.addEventListener('scroll', onScroll, { passive: true });
    return () => scrollElement.removeEventListener('scroll', onScroll);
  }, [scrollElement, thread, update]);

  const observer = useMemo(() => {
    if (!virtual || typeof ResizeObserver === 'undefined') return undefined;
    return new ResizeObserver((entries) => {
      let changed = false;
      for (const entry of entries) {
        const slot = entry.target as HTMLElement;
        const key = slot.dataset.kivTurnKey;
        if (key === undefined || !slot.isConnected) continue;
        const height = entry.borderBoxSize?.[0]?.blockSize ?? slot.getBoundingClientRect().height;
        slots.current.set(key, slot);
        if (Math.abs((measured.current.get(key) ?? -1) - height) > 0.5) {
          measured.current.set(key, height);
          changed = true;
        }
      }
      if (changed) startTransition(() => setMeasures((count) => count + 1));
    });
  }, [virtual]);
  useEffect(() => () => observer?.disconnect(), [observer]);

  const draw = useCallback(
    (index: number) => {
      const key = keys[index];
      if (key !== undefined) flushSync(() => setPinned({ sessionId, key }));
    },
    [keys, sessionId],
  );

  // The browser's find reached a turn that is not drawn: draw it and bring it into view.
  useEffect(() => {
    if (!thread || !virtual) return undefined;
    const onBeforeMatch = (event: Event) => {
      const slot = (event.target as Element | null)?.closest<HTMLElement>('[data-kiv-slot]');
      if (!slot) return;
      draw(Number(slot.dataset.kivSlot));
      slot.scrollIntoView?.({ block: 'start' });
    };
    thread.addEventListener('beforematch', onBeforeMatch, true);
    return () => thread.removeEventListener('beforematch', onBeforeMatch, true);
  }, [thread, virtual, draw]);

  const last = turns.length - 1;
  const pinnedKey = pinned?.sessionId === sessionId ? pinned.key : undefined;
  return {
    drawn: (index) => !virtual || index === last || (index >= range.first && index <= range.last) || keys[index] === pinnedKey,
    slotHeight: (index) => offsets[index + 1] - offsets[index],
    slotText: (index) => {
      const key = keys[index];
      // The render that stops drawing a turn still finds its drawn content in the document
      // (the hidden slot replaces it only when that render commits): its text is read then,
      // once, instead of at every resize while it is drawn.
      // The slot is forgotten then; the size watcher meets it again when it is drawn again.
      const slot = slots.current.get(key);
      if (slot) {
        if (slot.isConnected && !slot.hasAttribute('hidden')) texts.current.set(key, slot.textContent ?? '');
        slots.current.delete(key);
      }
      return texts.current.get(key) ?? searchTextOf(turns[index]);
    },
    observer,
    draw,
  };
}
