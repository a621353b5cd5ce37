// A dialog of the settings and account screens: the page's modal with a panel of the
// screen's own size and look.
import type { ReactNode } from 'react';
import { Modal } from './Modal';
import '../settings/settings.css';

export interface DialogProps {
  labelledBy: string;
  className?: string;
  // Absent, the close gestures do nothing (for example while the dialog is busy).
  onClose?: () => void;
  children: ReactNode;
}

export function Dialog({ labelledBy, className, onClose, children }: DialogProps) {
  return (
    <Modal open labelledBy={labelledBy} onClose={() => onClose?.()}>
      <div className={['kiv-dialog', className].filter(Boolean).join(' ')}>{children}</div>
    </Modal>
  );
}
