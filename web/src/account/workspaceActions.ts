// What the onboarding asks of the workspace: a new conversation, the runtime status
// refresh, and its own reading of the After Effects connection. The first two are the
// workspace's own actions.
import { RuntimeStatusRefresher } from '../engine/runtimeStatus';
import { createWorkspaceStore, workspaceStore, type RuntimeStatus } from '../contracts/workspaceStore';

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
  // A fresh reading of the After Effects connection (application and runtime status).
  readRuntimeStatus(): Promise<RuntimeStatus>;
}

const defaults: OnboardingWorkspaceActions = {
  createSession: () => workspaceStore().getState().createSession(),
  refreshRuntimeStatus: () => workspaceStore().getState().refreshRuntimeStatus(),
  readRuntimeStatus: freshRuntimeStatus,
};

let actions: OnboardingWorkspaceActions = { ...defaults };

export function installOnboardingWorkspaceActions(partial: Partial<OnboardingWorkspaceActions>): void {
  actions = { ...actions, ...partial };
}

export function onboardingWorkspaceActions(): OnboardingWorkspaceActions {
  return actions;
}
