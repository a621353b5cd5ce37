// Which of the two screens this copy of the page shows, fixed for the page's life.
export type WindowMode = 'live' | 'quick-kiv';

export const QUICK_WINDOW_LABEL = 'quick-kiv';
export const MAIN_WINDOW_LABEL = 'main';

export function windowModeOf(search: string, pathname: string): WindowMode {
  const mode = new URLSearchParams(search).get('mode');
  return mode === 'quick-kiv' || pathname.includes('quick-kiv') ? 'quick-kiv' : 'live';
}

export function windowLabelOf(mode: WindowMode): string {
  return mode === 'quick-kiv' ? QUICK_WINDOW_LABEL : MAIN_WINDOW_LABEL;
}
