// Opens the onboarding by itself once per user while it is due, and shows the dialog
// while the overlay store holds it open. The dialog loads the first time it opens.
import { useEffect, useRef } from 'react';
import { pagePart, usePagePart } from '../bridge/pagePart';
import { useAuth } from '../stores/auth';
import { useOverlay, overlayStore } from '../stores/overlayStore';
import { useWorkspace, workspaceStore } from '../contracts/workspaceStore';
import { isOnboardingDue, readOnboarding } from './onboardingState';

const onboardingDialog = pagePart('onboarding', () => import('./OnboardingDialog').then((module) => module.OnboardingDialog));

export function OnboardingHost() {
  const status = useAuth((state) => state.status);
  const userId = useAuth((state) => (state.user ?? state.session?.user)?.id);
  const hydrated = useWorkspace((state) => state.hydrated);
  const hydratedAccountId = useWorkspace((state) => state.hydratedAccountId);
  const open = useOverlay((state) => state.onboardingOpen);
  const step = useOverlay((state) => state.onboardingStep);
  const close = useOverlay((state) => state.closeOnboarding);
  const handled = useRef<string | undefined>(undefined);

  useEffect(() => {
    if (status !== 'signedIn' || !userId || !hydrated || hydratedAccountId !== userId || handled.current === userId) return;
    handled.current = userId;
    const record = readOnboarding(userId);
    workspaceStore().setState({ aeSetupOnboarding: record });
    if (isOnboardingDue(record)) overlayStore.getState().openOnboarding();
  }, [status, userId, hydrated, hydratedAccountId]);

  const OnboardingDialog = usePagePart(onboardingDialog, open, close);
  return open && OnboardingDialog ? <OnboardingDialog step={step} onClose={close} /> : null;
}
