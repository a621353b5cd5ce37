// Finds a collaborator's place in the thread, newest first, and brings it into view: the
// pill of a running one (opened), else its notice (a stopped one without a notice: its pill).
// A long thread draws only the turns near the view, so the shown thread first draws the
// newest turn that holds the place.
const HIGHLIGHT_MS = 1000;
let highlighted: { element: HTMLElement; timer: ReturnType<typeof setTimeout> } | undefined;

export type CollaboratorMarker = 'origin' | 'notice';
type PlaceDrawer = (agentId: string, markers: readonly CollaboratorMarker[]) => void;
let drawPlace: PlaceDrawer | undefined;

// The shown thread's drawer of collaborator places; answers its removal.
export function installCollaboratorPlaces(drawer: PlaceDrawer): () => void {
  drawPlace = drawer;
  return () => {
    if (drawPlace === drawer) drawPlace = undefined;
  };
}

function newest(selector: string): HTMLElement | undefined {
  const found = Array.from(document.querySelectorAll<HTMLElement>(`.kiv-thread ${selector}`));
  return found[found.length - 1];
}

export function revealSubagent(agent: { id: string; status: string }): boolean {
  drawPlace?.(agent.id, agent.status === 'running' ? ['origin'] : agent.status === 'stopped' ? ['notice', 'origin'] : ['notice']);
  const id = CSS.escape(agent.id);
  const origin = () => newest(`[data-kiv-origin="${id}"]`);
  const element = agent.status === 'running' ? origin() : newest(`[data-kiv-notice="${id}"]`) ?? (agent.status === 'stopped' ? origin() : undefined);
  if (!element) return false;
  if (agent.status === 'running') {
    const toggle = element.querySelector<HTMLButtonElement>('.kiv-subagent-toggle[aria-expanded="false"]');
    toggle?.click();
  }
  if (highlighted) {
    clearTimeout(highlighted.timer);
    highlighted.element.removeAttribute('data-kiv-highlight');
  }
  element.setAttribute('data-kiv-highlight', 'true');
  highlighted = { element, timer: setTimeout(() => element.removeAttribute('data-kiv-highlight'), HIGHLIGHT_MS) };
  if (!element.hasAttribute('tabindex')) element.tabIndex = -1;
  element.focus({ preventScroll: true });
  element.scrollIntoView?.({ block: 'center', behavior: 'instant' });
  return true;
}
