// What the workspace keeps running while it is mounted and signed in: the title refresh
// loop, the model catalogue on focus, the layout diagnostics and the Quick window link.
import { listenEvent } from '../bridge/bridge';
import { reportRendererDiag } from '../bridge/errorReport';
import { onFocusChanged } from '../bridge/shellServices';
import { refreshModelCatalog } from '../contracts/backendRefresh';
import type { WorkspaceStore } from '../contracts/workspaceState';
import { workspaceHooks } from '../contracts/workspaceHooks';

export const TITLE_REFRESH_MS = 15_000;
export const MODEL_REFRESH_AGE_MS = 30_000;
export const LAYOUT_DIAGNOSTICS_MS = 2_000;
export const QUICK_SESSION_CREATED = 'kiv-quick-session-created';

function documentActive(): boolean {
  return document.visibilityState === 'visible' && navigator.onLine !== false;
}

// Calls `handler` on focus, coming back online and visibility changes; answers the stop.
function onWindowReturn(handler: () => void, withVisibility: boolean): () => void {
  window.addEventListener('focus', handler);
  window.addEventListener('online', handler);
  if (withVisibility) document.addEventListener('visibilitychange', handler);
  return () => {
    window.removeEventListener('focus', handler);
    window.removeEventListener('online', handler);
    document.removeEventListener('visibilitychange', handler);
  };
}

function withShellFocus(handler: () => void): () => void {
  let stop: (() => void) | undefined;
  let active = true;
  onFocusChanged((focused) => focused && handler())
    .then((unlisten) => (active ? (stop = unlisten) : unlisten()))
    .catch((error: unknown) => console.warn('Kiv: window focus cannot be followed', error));
  return () => {
    active = false;
    stop?.();
  };
}

export function startTitleRefreshLoop(store: WorkspaceStore): () => void {
  const refresh = () => {
    if (documentActive()) void store.getState().refreshServerConversations({ titlesOnly: true });
  };
  const timer = setInterval(refresh, TITLE_REFRESH_MS);
  const stopWindow = onWindowReturn(refresh, true);
  const stopShell = withShellFocus(refresh);
  return () => {
    clearInterval(timer);
    stopWindow();
    stopShell();
  };
}

// The model catalogue is read again on focus or reconnection when it is old or failed.
export function startModelCatalogRefresh(store: WorkspaceStore, now: () => number = Date.now): () => void {
  return onWindowReturn(() => {
    const { modelCatalogStatus, modelCatalogRefreshedAt } = store.getState();
    if (modelCatalogStatus.status === 'loading') return;
    const old = modelCatalogRefreshedAt === undefined || now() - modelCatalogRefreshedAt >= MODEL_REFRESH_AGE_MS;
    if (old || modelCatalogStatus.status === 'error') void refreshModelCatalog(store);
  }, false);
}

export function startQuickSessionLink(): () => void {
  let stop: (() => void) | undefined;
  let active = true;
  listenEvent(QUICK_SESSION_CREATED, (record) => void workspaceHooks().refreshQuickKivSession(record.payload))
    .then((unlisten) => (active ? (stop = unlisten) : unlisten()))
    .catch((error: unknown) => console.warn('Kiv: Quick window conversations cannot be followed', error));
  return () => {
    active = false;
    stop?.();
  };
}

export interface LayoutFacts {
  hasActiveSession: boolean;
  mode: string;
  shouldRenderThread: boolean;
  eventCount: number;
  clientHeight: number;
  scrollHeight: number;
  scrollTop: number;
  clearance: string;
  dockHeight: number;
  innerHeight: number;
}

// The dock clearance as the diagnostics report it: a pixel length cut to 24 characters,
// "invalid" for anything else, empty when unset.
export function clearanceText(value: string): string {
  const trimmed = value.trim();
  if (trimmed === '') return '';
  return /^-?\d+(\.\d+)?px$/.test(trimmed) ? trimmed.slice(0, 24) : 'invalid';
}

// Sends the layout facts every 2 s, only when they changed since the last line sent.
export function startLayoutDiagnostics(read: () => LayoutFacts, send: (line: string) => void = reportRendererDiag): () => void {
  let last = '';
  const timer = setInterval(() => {
    const facts = read();
    const line = JSON.stringify({ ...facts, scrollTop: Math.round(facts.scrollTop), dockHeight: Math.round(facts.dockHeight) });
    if (line === last) return;
    last = line;
    send(line);
  }, LAYOUT_DIAGNOSTICS_MS);
  return () => clearInterval(timer);
}

// Marks a pop-up list that scrolls itself when the wheel turns over it.
export const WHEEL_SCOPE_ATTRIBUTE = 'data-kiv-wheel-scope';
const LINE_PX = 16;

function wheelPixels(event: WheelEvent, pageHeight: number): number {
  if (event.deltaMode === 1) return event.deltaY * LINE_PX;
  if (event.deltaMode === 2) return event.deltaY * pageHeight;
  return event.deltaY;
}

function canScroll(element: HTMLElement, delta: number): boolean {
  if (delta < 0) return element.scrollTop > 0;
  return element.scrollTop + element.clientHeight < element.scrollHeight;
}

// A wheel over the composer dock scrolls the conversation instead, except inside a marked
// pop-up (which scrolls itself) or a text field that can still scroll that way.
export function forwardDockWheel(dock: HTMLElement, scroll: HTMLElement, onUserScroll: () => void): () => void {
  const onWheel = (event: WheelEvent) => {
    const target = event.target instanceof Element ? event.target : null;
    const scope = target?.closest<HTMLElement>(`[${WHEEL_SCOPE_ATTRIBUTE}]`);
    if (scope) {
      scope.scrollTop += wheelPixels(event, scope.clientHeight);
      event.preventDefault();
      return;
    }
    const field = target?.closest<HTMLElement>('textarea, [contenteditable="true"]');
    if (field && canScroll(field, event.deltaY)) return;
    scroll.scrollTop += wheelPixels(event, scroll.clientHeight);
    onUserScroll();
    event.preventDefault();
  };
  dock.addEventListener('wheel', onWheel, { passive: false });
  return () => dock.removeEventListener('wheel', onWheel);
}
