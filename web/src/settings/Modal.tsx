// The modal dialog every overlay of the workspace uses: a backdrop, a labelled dialog that
// keeps the focus inside it, Escape and a click on the backdrop as its close gestures.
import { useEffect, useRef, type ReactNode } from 'react';
import './settings.css';

export interface ModalProps {
  labelledBy: string;
  className?: string;
  // Absent, the dialog cannot be closed by a gesture (for example while it is busy).
  onClose?: () => void;
  children: ReactNode;
}

// Open dialogs, innermost last: only the innermost one takes keys.
const openModals: object[] = [];

const FOCUSABLE = 'button:not([disabled]), [href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

export function Modal({ labelledBy, className, onClose, children }: ModalProps) {
  const dialog = useRef<HTMLDivElement>(null);
  const close = useRef(onClose);
  close.current = onClose;

  useEffect(() => {
    const previous = document.activeElement as HTMLElement | null;
    const self = {};
    openModals.push(self);
    dialog.current?.focus();
    const onKey = (event: KeyboardEvent) => {
      if (openModals[openModals.length - 1] !== self) return;
      if (event.key === 'Escape') {
        event.stopPropagation();
        close.current?.();
        return;
      }
      if (event.key !== 'Tab' || !dialog.current) return;
      const items = [...dialog.current.querySelectorAll<HTMLElement>(FOCUSABLE)];
      if (items.length === 0) return;
      const first = items[0];
      const last = items[items.length - 1];
      if (event.shiftKey && document.activeElement === first) {
        event.preventDefault();
        last.focus();
      } else if (!event.shiftKey && document.activeElement === last) {
        event.preventDefault();
        first.focus();
      }
    };
    document.addEventListener('keydown', onKey);
    return () => {
      openModals.splice(openModals.indexOf(self), 1);
      document.removeEventListener('keydown', onKey);
      previous?.focus?.();
    };
  }, []);

  return (
    <div
      className="kiv-modal-backdrop"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) close.current?.();
      }}
    >
      <div ref={dialog} role="dialog" aria-modal="true" aria-labelledby={labelledBy} tabIndex={-1} className={['kiv-modal', className].filter(Boolean).join(' ')}>
        {children}
      </div>
    </div>
  );
}
