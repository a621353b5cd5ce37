// The storyboard stage's zoom: fitted to the stage until the user zooms, by the buttons,
// by pinching, or by Control/Command with the wheel; dragging pans while zoomed past fit.
import { useEffect, useRef, useState, type PointerEvent } from 'react';
import { clampZoom, fitZoom } from './storyboardView';

export interface Size {
  width: number;
  height: number;
}

// The stage's visible size, measured as it changes.
export function useViewportSize(element: HTMLElement | null): Size {
  const [size, setSize] = useState({ width: 1, height: 1 });
  useEffect(() => {
    if (!element) return undefined;
    const measure = () => setSize({ width: Math.max(1, element.clientWidth), height: Math.max(1, element.clientHeight) });
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, [element]);
  return size;
}

export function useStageZoom(viewport: HTMLDivElement | null, viewportSize: Size, content: Size | undefined) {
  const [userZoom, setUserZoom] = useState<number>();
  const drag = useRef<{ x: number; y: number; left: number; top: number }>(undefined);
  const pinchStart = useRef(1);
  const fit = content ? fitZoom(viewportSize, content) : 1;
  const zoom = clampZoom(userZoom ?? fit);

  const setZoom = (next: number) => setUserZoom(clampZoom(next));
  const backToFit = () => {
    setUserZoom(undefined);
    viewport?.scrollTo(0, 0);
  };

  const zoomRef = useRef(zoom);
  zoomRef.current = zoom;
  // Pinch gestures where the engine reports them as gesture events; the scale is relative
  // to the zoom at the gesture's start.
  useEffect(() => {
    if (!viewport) return undefined;
    const start = (event: Event) => {
      event.preventDefault();
      pinchStart.current = zoomRef.current;
    };
    const change = (event: Event) => {
      event.preventDefault();
      setUserZoom(clampZoom(pinchStart.current * ((event as Event & { scale?: number }).scale ?? 1)));
    };
    // Control or Command with the wheel zooms; the listener is not passive so that the
    // page itself does not zoom as well.
    const wheel = (event: WheelEvent) => {
      if (!event.ctrlKey && !event.metaKey) return;
      event.preventDefault();
      setUserZoom(clampZoom(zoomRef.current * Math.exp(-0.01 * event.deltaY)));
    };
    viewport.addEventListener('gesturestart', start);
    viewport.addEventListener('gesturechange', change);
    viewport.addEventListener('wheel', wheel, { passive: false });
    return () => {
      viewport.removeEventListener('gesturestart', start);
      viewport.removeEventListener('gesturechange', change);
      viewport.removeEventListener('wheel', wheel);
    };
  }, [viewport]);

  const onPointerDown = (event: PointerEvent<HTMLDivElement>) => {
    if (event.button !== 0 || zoom <= fit || !viewport) return;
    drag.current = { x: event.clientX, y: event.clientY, left: viewport.scrollLeft, top: viewport.scrollTop };
    event.currentTarget.setPointerCapture?.(event.pointerId);
  };
  const onPointerMove = (event: PointerEvent<HTMLDivElement>) => {
    if (!drag.current || !viewport) return;
    viewport.scrollTo(drag.current.left - (event.clientX - drag.current.x), drag.current.top - (event.clientY - drag.current.y));
  };
  const endDrag = () => {
    drag.current = undefined;
  };

  return { zoom, fit, setZoom, backToFit, onPointerDown, onPointerMove, endDrag };
}
