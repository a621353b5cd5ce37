// Where the focus goes when a dialog closes: back to the control that had it when the dialog
// opened, while that control is still on the page and takes the focus; otherwise to the
// page's focus home (the composer's input marks itself as such), so the keyboard user is
// never left on the document's body.
export const FOCUS_HOME_ATTRIBUTE = 'data-kiv-focus-home';

// The element to give the focus back to, taken as a dialog opens.
export function focusOpener(doc: Document = document): HTMLElement | null {
  const active = doc.activeElement;
  return active instanceof HTMLElement && active !== doc.body ? active : null;
}

export function returnFocus(opener: HTMLElement | null, doc: Document = document): void {
  if (opener?.isConnected) {
    opener.focus({ preventScroll: true });
    if (doc.activeElement === opener) return;
  }
  doc.querySelector<HTMLElement>(`[${FOCUS_HOME_ATTRIBUTE}]`)?.focus({ preventScroll: true });
}
