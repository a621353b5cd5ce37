// Puts the feedback, low-balance and start-hub screens into the workspace's slots, and the
// onboarding into its hook.
import { installWorkspaceHooks } from '../contracts/workspaceHooks';
import { installWorkspaceSlot } from '../contracts/workspaceSlots';
import { FeedbackSlot } from './FeedbackDialog';
import { LowBalanceNudge } from './LowBalanceNudge';
import { consumePendingAeSetupOnboarding } from './onboardingState';
import { StartHub } from './StartHub';

export function installAccountScreens(): void {
  installWorkspaceSlot('feedback', FeedbackSlot);
  installWorkspaceSlot('lowBalanceNudge', LowBalanceNudge);
  installWorkspaceSlot('emptyHub', StartHub);
  installWorkspaceHooks({ consumePendingAeSetupOnboarding: () => void consumePendingAeSetupOnboarding() });
}
