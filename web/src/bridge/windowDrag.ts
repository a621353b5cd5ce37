// Dragging the window by the page's own chrome: a primary-button press on an element of a
// drag region moves the window, unless it lands on a control or on something marked as
// not draggable.
import { windowControls } from './shellServices';

// The attributes the page puts on drag regions and on the controls inside them.
export const DRAG_REGION_ATTRIBUTE = 'data-kiv-drag-region';
export const NO_DRAG_ATTRIBUTE = 'data-kiv-no-drag';

const CONTROLS = `button, input, textarea, select, a, [role="button"], [${NO_DRAG_ATTRIBUTE}]`;

export interface DragPress {
  button: number;
  target: EventTarget | null;
}

export function startsWindowDrag(press: DragPress): boolean {
  if (press.button !== 0) return false;
  const target = press.target as Element | null;
  if (!target || typeof target.closest !== 'function') return false;
  return target.closest(CONTROLS) === null;
}

// For onMouseDown of a drag region; a failure to move the window is only logged.
export function dragWindowOnPress(press: DragPress): void {
  if (!startsWindowDrag(press)) return;
  windowControls.startDragging().catch((error: unknown) => console.warn('Kiv: the window could not be dragged', error));
}
