// `AeSetupOnboarding`: one user's After Effects setup onboarding record, as the workspace
// store holds it and local storage keeps it, with the steps and phases it names.
export const ONBOARDING_STEPS = ['welcome', 'account', 'ae', 'firstTask', 'quickKiv'] as const;
export type OnboardingStep = (typeof ONBOARDING_STEPS)[number];
export type OnboardingPhase = 'in_flow' | 'cep_installed' | 'open_ae_panel' | 'test_connection' | 'completed' | 'dismissed';
export type FlowStatus = 'completed' | 'skipped';

export interface OnboardingFlow {
  version: number;
  status: FlowStatus;
  lastStep?: OnboardingStep;
  at: string;
}

export interface AeSetupOnboarding {
  phase: OnboardingPhase;
  startedAt?: string;
  updatedAt?: string;
  completedAt?: string;
  dismissedAt?: string;
  flow?: OnboardingFlow;
}
