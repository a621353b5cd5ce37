// The page's modal dialog: a native dialog shown modally at the end of the document body.
// Closing turns the panel inert at once, then after the fast motion time closes the dialog
// and calls the exit callback. Escape and a press on the backdrop ask to close. Once closed,
// or removed while open, it gives the focus back to the control that had it at the opening.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { focusOpener, returnFocus } from './focusReturn';

const DEFAULT_MOTION_FAST_MS = 120;

export function motionFastMs(): number {
  if (typeof document === 'undefined') return DEFAULT_MOTION_FAST_MS;
  const value = getComputedStyle(document.documentElement).getPropertyValue('--motion-fast').trim();
  const parsed = Number.parseFloat(value);
  if (!Number.isFinite(parsed)) return DEFAULT_MOTION_FAST_MS;
  return value.endsWith('ms') || !value.endsWith('s') ? parsed : parsed * 1000;
}

export interface ModalProps {
  open: boolean;
  labelledBy: string;
  // Asked to close (Escape, the backdrop); the owner then sets `open` to false.
  onClose: () => void;
  // Called once the dialog has closed.
  onExited?: () => void;
  children: ReactNode;
}

export function Modal({ open, labelledBy, onClose, onExited, children }: ModalProps) {
  const dialog = useRef<HTMLDialogElement>(null);
  const [mounted, setMounted] = useState(open);
  if (open && !mounted) setMounted(true);
  const exited = useRef(onExited);
  exited.current = onExited;
  // The control to return the focus to; undefined while the dialog is not shown.
  const opener = useRef<HTMLElement | null | undefined>(undefined);
  const giveFocusBack = () => {
    if (opener.current === undefined) return;
    const target = opener.current;
    opener.current = undefined;
    returnFocus(target);
  };

  useEffect(() => {
    const element = dialog.current;
    if (!element) return undefined;
    if (open) {
      if (!element.open) {
        opener.current = focusOpener();
        element.showModal?.();
      }
      return undefined;
    }
    const timer = setTimeout(() => {
      element.close?.();
      setMounted(false);
      giveFocusBack();
      exited.current?.();
    }, motionFastMs());
    return () => clearTimeout(timer);
  }, [open, mounted]);

  // Removed while shown (its owner stopped drawing it): the dialog has left the page by the
  // time this runs, so the opener can take the focus again. (A dialog still on the page is
  // only being re-run by React's strict mode.)
  useEffect(
    () => () => {
      if (!dialog.current?.isConnected) giveFocusBack();
    },
    [],
  );

  if (!mounted) return null;
  return createPortal(
    <dialog
      ref={dialog}
      className="kiv-modal"
      data-kiv-open={open ? 'true' : 'false'}
      aria-labelledby={labelledBy}
      onCancel={(event) => {
        event.preventDefault();
        onClose();
      }}
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div className="kiv-modal-panel" inert={!open}>
        {children}
      </div>
    </dialog>,
    document.body,
  );
}
