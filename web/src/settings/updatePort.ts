// The page's update flow as the About section sees it. The update checker installs its
// actions at start-up; until then the state stays "idle" and the actions do nothing.
export interface UpdateInfo {
  version?: string;
  notes?: string;
  updateAvailable?: boolean;
  [other: string]: unknown;
}

export interface UpdateStatus {
  status: string;
  update?: UpdateInfo;
  percent?: number;
  message?: string;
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
