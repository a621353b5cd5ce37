// What the onboarding and the start hub ask of the workspace: a new conversation, the
// runtime status refresh, text added to the composer, and the onboarding's own reading of
// the After Effects connection. The workspace and the composer install the real ones; the
// defaults below keep the screens usable on their own.
import { RuntimeStatusRefresher } from '../workspace/runtimeStatus';
import { createWorkspaceStore, workspaceStore, type RuntimeStatus } from '../stores/workspaceStore';

// A reading of its own, through the workspace's status builder on a scratch store, so the
// workspace's displayed status is not touched.
async function freshRuntimeStatus(): Promise<RuntimeStatus> {
  const scratch = createWorkspaceStore({ writesSettings: false });
  await new RuntimeStatusRefresher(scratch).refresh(false);
  return scratch.getState().runtimeStatus;
}

export interface OnboardingWorkspaceActions {
  createSession(): Promise<void> | void;
  refreshRuntimeStatus(): Promise<void> | void;
  appendDraft(text: string): void;
  // A fresh reading of the After Effects connection (application and runtime status).
  readRuntimeStatus(): Promise<RuntimeStatus>;
}

const defaults: OnboardingWorkspaceActions = {
  createSession: () => undefined,
  refreshRuntimeStatus: () => undefined,
  appendDraft: (text) => {
    const { draft } = workspaceStore().getState();
    workspaceStore().setState({ draft: draft.trim() === '' ? text : `${draft}\n${text}` });
  },
  readRuntimeStatus: freshRuntimeStatus,
};

let actions: OnboardingWorkspaceActions = { ...defaults };

export function installOnboardingWorkspaceActions(partial: Partial<OnboardingWorkspaceActions>): void {
  actions = { ...actions, ...partial };
}

export function onboardingWorkspaceActions(): OnboardingWorkspaceActions {
  return actions;
}
