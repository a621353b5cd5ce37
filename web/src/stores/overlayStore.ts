// Which overlay the workspace shows: the billing dialog, the onboarding, a skill to open.
import { createStore } from 'zustand/vanilla';
import { useStore } from 'zustand';

export interface OverlayState {
  billingOpen: boolean;
  billingReason: string | null;
  onboardingOpen: boolean;
  onboardingStep: string | null;
  skillToOpen: string | null;
  openBilling(reason?: string): void;
  closeBilling(): void;
  openOnboarding(step?: string): void;
  closeOnboarding(): void;
  openSkill(name: string | null): void;
}

export function createOverlayStore() {
  return createStore<OverlayState>()((set) => ({
    billingOpen: false,
    billingReason: null,
    onboardingOpen: false,
    onboardingStep: null,
    skillToOpen: null,
    openBilling: (reason = 'manual') => set({ billingOpen: true, billingReason: reason }),
    closeBilling: () => set({ billingOpen: false, billingReason: null }),
    openOnboarding: (step) => set({ onboardingOpen: true, onboardingStep: step ?? null }),
    closeOnboarding: () => set({ onboardingOpen: false, onboardingStep: null }),
    openSkill: (name) => set({ skillToOpen: name }),
  }));
}

export const overlayStore = createOverlayStore();

export function useOverlay<T>(select: (state: OverlayState) => T): T {
  return useStore(overlayStore, select);
}
