// The page's self-update: checks for a release, installs it with progress once no task
// runs in either window, and restarts the program. One check and one installation run at
// a time; every change of the state reaches the subscribers (the sidebar's button and the
// About row of the settings).
import { failureText } from '../bridge/backendError';
import { trackPending } from '../bridge/settled';
import { parseInsufficientSpace } from '../settings/generalRules';
import type { UpdateActions, UpdateInfo, UpdateStatus } from '../settings/updatePort';
import { isObject } from '../stores/values';
import type { WorkspaceState } from '../contracts/workspaceState';

export const UPDATE_PROGRESS_EVENT = 'kiv-updater-progress';
export const CHECK_INTERVAL_MS = 30 * 60 * 1000;
export const WAKE_CHECK_MIN_GAP_MS = 5 * 60 * 1000;

export const UPDATE_TEXTS = {
  noHost: 'Update checks require the packaged Kiv desktop app.',
  notConfirmed: 'Kiv updater did not confirm installation.',
  restartToFinish: 'Update installed. Restart Kiv to finish.',
  windowsFinishing: 'Windows is finishing the update. Kiv will restart automatically.',
  finishingAutomatically: 'Kiv is finishing the update and will restart automatically.',
  badSignature: 'Update signature is invalid. Installation was stopped.',
  unreachable: 'Kiv could not reach the update service. Try again later.',
  loading: 'Kiv workspace is still loading.',
  readOnlySafety: 'Workspace persistence is in read-only safety mode.',
  taskRunning: 'Kiv is waiting for the active Agent task to finish.',
} as const;

// The statuses in which an automatic check would only disturb an update under way.
const HOLDING_STATUSES = new Set(['available', 'waiting_for_idle', 'downloading', 'verifying', 'installed']);

const SIGNATURE_FAILURE = /signature|minisign|verification/i;
const NETWORK_FAILURE = /network|fetch|request|status: 5\d\d/i;

// The text an update step's failure shows. The low-disk-space record stays as it is so
// that the settings can show its volume and sizes.
export function updateFailureText(error: unknown): string {
  const message = failureText(error);
  if (parseInsufficientSpace(message)) return message;
  if (SIGNATURE_FAILURE.test(message)) return UPDATE_TEXTS.badSignature;
  if (NETWORK_FAILURE.test(message)) return UPDATE_TEXTS.unreachable;
  return message;
}

export interface UpdateCommands {
  // The reply of the release check, or undefined without the desktop host.
  check(): Promise<unknown>;
  install(): Promise<unknown>;
  restart(): Promise<unknown>;
  listenProgress(handler: (payload: unknown) => void): Promise<() => void>;
}

// Whether the program may be replaced now: nothing may run in this window, nor in the
// Quick window (whose conversations this window holds read-only while they run).
export interface WorkspaceSafety {
  // Why it is not safe now, or undefined when it is.
  unsafeReason(): string | undefined;
  subscribe(listener: () => void): () => void;
}

type SafetyFields = Pick<WorkspaceState, 'hydrated' | 'workspacePersistenceError' | 'isRunning' | 'readOnlySessionIds'>;

// Why replacing the program now would harm the workspace, or undefined when it would not.
// A conversation held read-only here is one the Quick window still runs.
export function unsafeReasonOf(state: SafetyFields): string | undefined {
  if (!state.hydrated) return UPDATE_TEXTS.loading;
  if (state.workspacePersistenceError) return UPDATE_TEXTS.readOnlySafety;
  if (state.isRunning || state.readOnlySessionIds.length > 0) return UPDATE_TEXTS.taskRunning;
  return undefined;
}

export interface CheckerEnvironment {
  now(): number;
  // Calls back when the window gains focus or the document becomes visible.
  onWake(handler: () => void): () => void;
}

export interface UpdateFlowOptions {
  commands: UpdateCommands;
  safety: WorkspaceSafety;
  environment: CheckerEnvironment;
  // The message once the installer finishes the update and restarts by itself.
  selfRestartMessage: string;
}

function progressNumber(value: unknown): number | undefined {
  return typeof value === 'number' && Number.isFinite(value) ? value : undefined;
}

export class UpdateFlow implements UpdateActions {
  private status: UpdateStatus = { status: 'idle' };
  private readonly listeners = new Set<(status: UpdateStatus) => void>();
  private checking?: Promise<void>;
  private installing?: Promise<void>;
  private stopWatch?: () => void;
  private lastCheckStartedAt?: number;
  private checkerRunning = false;

  constructor(private readonly options: UpdateFlowOptions) {}

  current(): UpdateStatus {
    return this.status;
  }

  subscribeUpdateStatus(listener: (status: UpdateStatus) => void): () => void {
    this.listeners.add(listener);
    listener(this.status);
    return () => this.listeners.delete(listener);
  }

  private set(next: UpdateStatus): void {
    this.status = next;
    for (const listener of [...this.listeners]) listener(next);
  }

  private fail(error: unknown): void {
    this.set({ ...this.status, status: 'error', message: updateFailureText(error) });
  }

  checkForUpdate(): Promise<void> {
    this.checking ??= this.runCheck().finally(() => {
      this.checking = undefined;
    });
    return this.checking;
  }

  private async runCheck(): Promise<void> {
    this.lastCheckStartedAt = this.options.environment.now();
    this.set({ ...this.status, status: 'checking', message: undefined });
    try {
      const reply = await this.options.commands.check();
      if (reply === undefined || reply === null) {
        this.set({ ...this.status, status: 'error', message: UPDATE_TEXTS.noHost });
        return;
      }
      const update = (isObject(reply) ? reply : {}) as UpdateInfo;
      this.set({ ...this.status, status: update.updateAvailable === true ? 'available' : 'latest', update });
    } catch (error) {
      this.fail(error);
    }
  }

  installUpdate(): Promise<void> {
    if (this.installing) return this.installing;
    const reason = this.options.safety.unsafeReason();
    if (reason !== undefined) {
      this.waitUntilSafe(reason);
      return Promise.resolve();
    }
    this.endWatch();
    this.installing = trackPending(this.runInstall()).finally(() => {
      this.installing = undefined;
    });
    return this.installing;
  }

  // Watches the workspace; the first change after which it is safe starts the
  // installation.
  private waitUntilSafe(reason: string): void {
    this.set({ ...this.status, status: 'waiting_for_idle', message: reason });
    if (this.stopWatch) return;
    this.stopWatch = this.options.safety.subscribe(() => {
      const still = this.options.safety.unsafeReason();
      if (still !== undefined) {
        if (still !== this.status.message) this.set({ ...this.status, message: still });
        return;
      }
      this.endWatch();
      void this.installUpdate();
    });
  }

  private endWatch(): void {
    this.stopWatch?.();
    this.stopWatch = undefined;
  }

  private async runInstall(): Promise<void> {
    let stopProgress: (() => void) | undefined;
    try {
      stopProgress = await this.options.commands.listenProgress((payload) => this.progress(payload));
      const reply = await this.options.commands.install();
      if (!isObject(reply) || reply.installed !== true) throw new Error(UPDATE_TEXTS.notConfirmed);
      if (reply.restartRequired === true) {
        this.set({ ...this.status, status: 'installed', restartRequired: true, message: UPDATE_TEXTS.restartToFinish });
      } else {
        this.set({ ...this.status, status: 'verifying', restartRequired: false, message: this.options.selfRestartMessage });
      }
    } catch (error) {
      this.fail(error);
    } finally {
      stopProgress?.();
    }
  }

  private progress(payload: unknown): void {
    if (!isObject(payload)) return;
    if (payload.phase === 'downloading') {
      this.set({
        ...this.status,
        status: 'downloading',
        message: undefined,
        downloadedBytes: progressNumber(payload.downloadedBytes),
        totalBytes: progressNumber(payload.totalBytes),
        percent: progressNumber(payload.percent),
      });
    } else if (payload.phase === 'verifying') {
      this.set({ ...this.status, status: 'verifying', message: undefined, percent: 100 });
    }
  }

  async restartAfterUpdate(): Promise<void> {
    try {
      await this.options.commands.restart();
    } catch (error) {
      this.fail(error);
    }
  }

  // Checks at once, every 30 minutes, and on waking when the last check is 5 minutes old;
  // never while an update is under way. At most one checker runs per page.
  startUpdateChecker(): () => void {
    if (this.checkerRunning) return () => {};
    this.checkerRunning = true;
    const checkUnlessHolding = () => {
      if (!HOLDING_STATUSES.has(this.status.status)) void this.checkForUpdate();
    };
    checkUnlessHolding();
    const timer = setInterval(checkUnlessHolding, CHECK_INTERVAL_MS);
    const stopWake = this.options.environment.onWake(() => {
      const last = this.lastCheckStartedAt;
      if (last === undefined || this.options.environment.now() - last >= WAKE_CHECK_MIN_GAP_MS) checkUnlessHolding();
    });
    return () => {
      clearInterval(timer);
      stopWake();
      this.checkerRunning = false;
    };
  }
}
