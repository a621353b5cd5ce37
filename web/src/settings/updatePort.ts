// The page's update flow as the About section and the sidebar see it. The update checker
// installs its actions at start-up; until then the state stays "idle" and the actions do
// nothing.
export interface UpdateInfo {
  version?: string;
  notes?: string;
  updateAvailable?: boolean;
  [other: string]: unknown;
}

export type UpdatePhase =
  | 'idle' | 'checking' | 'latest' | 'available' | 'error' | 'waiting_for_idle' | 'downloading' | 'verifying' | 'installed';

export interface UpdateStatus {
  status: UpdatePhase | (string & {});
  update?: UpdateInfo;
  message?: string;
  downloadedBytes?: number;
  totalBytes?: number;
  percent?: number;
  restartRequired?: boolean;
}

export interface UpdateActions {
  checkForUpdate(): Promise<unknown> | void;
  installUpdate(): Promise<unknown> | void;
  restartAfterUpdate(): Promise<unknown> | void;
  subscribeUpdateStatus(listener: (status: UpdateStatus) => void): () => void;
}

const inert: UpdateActions = {
  checkForUpdate: () => undefined,
  installUpdate: () => undefined,
  restartAfterUpdate: () => undefined,
  subscribeUpdateStatus: (listener) => {
    listener({ status: 'idle' });
    return () => {};
  },
};

let actions: UpdateActions = inert;

export function installUpdateActions(next: UpdateActions | null): void {
  actions = next ?? inert;
}

export function updateActions(): UpdateActions {
  return actions;
}
