// The dialogs of the live workspace that float above it: settings, top-up, onboarding and
// feedback, each shown while its store says so.
import { SettingsHost } from '../settings/SettingsHost';
import { TopUpHost } from './TopUpHost';

export function WorkspaceOverlays() {
  return (
    <>
      <SettingsHost />
      <TopUpHost />
    </>
  );
}
