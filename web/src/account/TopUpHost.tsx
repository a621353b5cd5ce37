// The top-up dialog while the overlay store holds it open; a new opening is a new dialog.
// The dialog (with its payment code drawing) loads the first time it opens.
import { pagePart, usePagePart } from '../bridge/pagePart';
import { useOverlay } from '../stores/overlayStore';
import './billing.css';

const topUpDialog = pagePart('top-up', () => import('./TopUpDialog').then((module) => module.TopUpDialog));

export function TopUpHost() {
  const open = useOverlay((state) => state.billingOpen);
  const reason = useOverlay((state) => state.billingReason);
  const close = useOverlay((state) => state.closeBilling);
  const TopUpDialog = usePagePart(topUpDialog, open, close);
  return open && TopUpDialog ? <TopUpDialog reason={reason} onClose={close} /> : null;
}
