// The top-up dialog while the overlay store holds it open; a new opening is a new dialog.
import { useOverlay } from '../stores/overlayStore';
import { TopUpDialog } from './TopUpDialog';
import './billing.css';

export function TopUpHost() {
  const open = useOverlay((state) => state.billingOpen);
  const reason = useOverlay((state) => state.billingReason);
  const close = useOverlay((state) => state.closeBilling);
  return open ? <TopUpDialog reason={reason} onClose={close} /> : null;
}
