// The account dialogs the workspace frame shows above itself: top-up and onboarding.
import { OnboardingHost } from './OnboardingHost';
import { TopUpHost } from './TopUpHost';

export function AccountOverlays() {
  return (
    <>
      <TopUpHost />
      <OnboardingHost />
    </>
  );
}
