// The dock's height as the page style variable the thread keeps room for below its content.
import { useEffect, type RefObject } from 'react';

export const CLEARANCE_VARIABLE = '--kiv-composer-dock-clearance';
const EXTRA_PX = 48;
const MAX_WINDOW_SHARE = 0.6;

export const dockClearance = (height: number, windowHeight: number) =>
  Math.min(Math.ceil(height + EXTRA_PX), MAX_WINDOW_SHARE * windowHeight);

export function useDockClearance(dock: RefObject<HTMLElement | null>): void {
  useEffect(() => {
    const element = dock.current;
    if (!element) return;
    const root = document.documentElement.style;
    const update = () => root.setProperty(CLEARANCE_VARIABLE, `${dockClearance(element.getBoundingClientRect().height, window.innerHeight)}px`);
    update();
    const observer = typeof ResizeObserver === 'undefined' ? undefined : new ResizeObserver(update);
    observer?.observe(element);
    window.addEventListener('resize', update);
    return () => {
      observer?.disconnect();
      window.removeEventListener('resize', update);
      root.removeProperty(CLEARANCE_VARIABLE);
    };
  }, [dock]);
}
