// The developer performance probe: while developer mode is on it measures typing in the
// composer ("input.frame"), scrolling the conversation ("scroll.frame") and, once per page,
// when the composer first became editable ("startup.input-ready").
import { PerfRegistry, type PerfSnapshot } from './perfRegistry';

const EDITABLE = '[contenteditable="true"], textarea:not([disabled]), input:not([disabled])';

let inputReadyRecorded = false;

function heapBytes(): PerfSnapshot['jsHeapBytes'] {
  const memory = (performance as unknown as { memory?: { usedJSHeapSize: number; totalJSHeapSize: number; jsHeapSizeLimit: number } }).memory;
  return memory ? { used: memory.usedJSHeapSize, total: memory.totalJSHeapSize, limit: memory.jsHeapSizeLimit } : null;
}

export const browserPerfRegistry = () =>
  new PerfRegistry({ now: () => performance.now(), nextFrame: (callback) => requestAnimationFrame(() => callback()), hidden: () => document.visibilityState === 'hidden' });

export function startPerformanceProbe(scroll: HTMLElement, dock: HTMLElement, registry: PerfRegistry): () => void {
  registry.setEnabled(true);
  const exposed = window as unknown as { __KIV_PERF__?: unknown };
  const snapshot = () => registry.snapshot(performance.timeOrigin, heapBytes());
  exposed.__KIV_PERF__ = { snapshot, reset: () => registry.reset(), report: () => console.info('KIV_PERF', JSON.stringify(snapshot())) };

  let keyAt: number | undefined;
  const onKey = (event: KeyboardEvent) => {
    if (event.ctrlKey || event.metaKey || event.altKey) return;
    if (event.key.length === 1 || event.key === 'Backspace' || event.key === 'Delete') keyAt = performance.now();
  };
  const onComposition = () => {
    keyAt = performance.now();
  };
  const onInput = () => {
    if (keyAt === undefined) return;
    registry.measureFrame('input.frame', keyAt);
    keyAt = undefined;
  };
  const onScroll = () => registry.measureFrame('scroll.frame');
  const drop = () => {
    keyAt = undefined;
    registry.dropPending();
  };
  const onVisibility = () => document.visibilityState === 'hidden' && drop();
  dock.addEventListener('keydown', onKey, true);
  dock.addEventListener('compositionend', onComposition, true);
  dock.addEventListener('input', onInput, true);
  scroll.addEventListener('scroll', onScroll, { passive: true });
  window.addEventListener('blur', drop);
  document.addEventListener('visibilitychange', onVisibility);

  let frame = 0;
  const watchInputReady = () => {
    if (inputReadyRecorded) return;
    if (dock.querySelector(EDITABLE)) {
      inputReadyRecorded = true;
      registry.record('startup.input-ready', performance.now());
      return;
    }
    frame = requestAnimationFrame(watchInputReady);
  };
  watchInputReady();

  return () => {
    cancelAnimationFrame(frame);
    dock.removeEventListener('keydown', onKey, true);
    dock.removeEventListener('compositionend', onComposition, true);
    dock.removeEventListener('input', onInput, true);
    scroll.removeEventListener('scroll', onScroll);
    window.removeEventListener('blur', drop);
    document.removeEventListener('visibilitychange', onVisibility);
    registry.setEnabled(false);
    delete exposed.__KIV_PERF__;
  };
}
