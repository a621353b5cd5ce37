import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { UpdateStatus } from '../settings/updatePort';
import { updateButtonModel } from './updateButtonModel';
import {
  CHECK_INTERVAL_MS, UPDATE_TEXTS, UpdateFlow, WAKE_CHECK_MIN_GAP_MS, unsafeReasonOf, updateFailureText, type UpdateCommands,
} from './updateFlow';

const LOW_DISK = JSON.stringify({ code: 'WINDOWS_UPDATE_INSUFFICIENT_SPACE', volume: '\\\\?\\C:\\', availableMiB: 0, requiredMiB: 120 });

describe('updateFailureText', () => {
  it.each([
    [new Error('Minisign signature does not match'), UPDATE_TEXTS.badSignature],
    ['release verification failed', UPDATE_TEXTS.badSignature],
    [new Error('error sending request for url'), UPDATE_TEXTS.unreachable],
    ['Network unreachable', UPDATE_TEXTS.unreachable],
    ['release check failed: status: 503', UPDATE_TEXTS.unreachable],
    ['release check failed: status: 404', 'release check failed: status: 404'],
    [LOW_DISK, LOW_DISK],
    [JSON.stringify({ code: 'WINDOWS_UPDATE_INSUFFICIENT_SPACE', volume: 'C:', availableMiB: 1, requiredMiB: 0 }), expect.stringContaining('requiredMiB')],
    ['archive is not a gzip file', 'archive is not a gzip file'],
  ])('%j → %j', (error, text) => {
    expect(updateFailureText(error)).toEqual(text);
  });
});

describe('unsafeReasonOf', () => {
  const safe = { hydrated: true, workspacePersistenceError: undefined, isRunning: false, readOnlySessionIds: [] as string[] };
  it.each([
    [{}, undefined],
    [{ hydrated: false, isRunning: true }, UPDATE_TEXTS.loading],
    [{ workspacePersistenceError: 'disk full', isRunning: true }, UPDATE_TEXTS.readOnlySafety],
    [{ isRunning: true }, UPDATE_TEXTS.taskRunning],
    [{ readOnlySessionIds: ['quick-1'] }, UPDATE_TEXTS.taskRunning],
  ])('%j → %j', (change, reason) => {
    expect(unsafeReasonOf({ ...safe, ...change })).toBe(reason);
  });
});

describe('updateButtonModel', () => {
  it.each<[UpdateStatus, ReturnType<typeof updateButtonModel>]>([
    [{ status: 'idle' }, undefined],
    [{ status: 'latest' }, undefined],
    [{ status: 'error', restartRequired: true }, undefined],
    [{ status: 'available', update: { version: '0.11.0' } }, { kind: 'download', labelKey: 'sidebar.update.downloadVersion', params: { version: '0.11.0' } }],
    [{ status: 'available', update: {} }, { kind: 'download', labelKey: 'sidebar.update.download' }],
    [{ status: 'waiting_for_idle', percent: 40 }, { kind: 'busy', labelKey: 'sidebar.update.waitingForAgent' }],
    [{ status: 'downloading', percent: 41.6 }, { kind: 'busy', labelKey: 'sidebar.update.installingProgress', params: { percent: 42 } }],
    [{ status: 'downloading' }, { kind: 'busy', labelKey: 'sidebar.update.installing' }],
    [{ status: 'verifying', restartRequired: false, percent: 100 }, { kind: 'busy', labelKey: 'sidebar.update.installingProgress', params: { percent: 100 } }],
    [{ status: 'installed', restartRequired: true }, { kind: 'restart', labelKey: 'sidebar.update.restartApp' }],
    [{ status: 'installed', restartRequired: false, update: { version: '2' } }, { kind: 'download', labelKey: 'sidebar.update.downloadVersion', params: { version: '2' } }],
  ])('%j', (state, model) => {
    expect(updateButtonModel(state)).toEqual(model);
  });
});

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

// A flow over scripted commands, a workspace whose safety the test changes, and a clock.
function harness() {
  let reason: string | undefined;
  const safetyListeners = new Set<() => void>();
  const wakeHandlers = new Set<() => void>();
  let progress: ((payload: unknown) => void) | undefined;
  const stopProgress = vi.fn(() => {
    progress = undefined;
  });
  const commands = {
    check: vi.fn<UpdateCommands['check']>(async () => ({ updateAvailable: true, version: '0.11.0' })),
    install: vi.fn<UpdateCommands['install']>(async () => ({ installed: true, restartRequired: false })),
    restart: vi.fn<UpdateCommands['restart']>(async () => undefined),
    listenProgress: vi.fn<UpdateCommands['listenProgress']>(async (handler) => {
      progress = handler;
      return stopProgress;
    }),
  };
  const flow = new UpdateFlow({
    commands,
    safety: {
      unsafeReason: () => reason,
      subscribe(listener) {
        safetyListeners.add(listener);
        return () => safetyListeners.delete(listener);
      },
    },
    environment: {
      now: () => Date.now(),
      onWake(handler) {
        wakeHandlers.add(handler);
        return () => wakeHandlers.delete(handler);
      },
    },
    selfRestartMessage: UPDATE_TEXTS.finishingAutomatically,
  });
  const seen: UpdateStatus[] = [];
  flow.subscribeUpdateStatus((status) => seen.push(status));
  return {
    flow,
    commands,
    seen,
    stopProgress,
    safetyListeners,
    statuses: () => seen.map((status) => status.status),
    setUnsafe(next: string | undefined) {
      reason = next;
      for (const listener of [...safetyListeners]) listener();
    },
    emitProgress: (payload: unknown) => progress?.(payload),
    wake: () => wakeHandlers.forEach((handler) => handler()),
  };
}

describe('checkForUpdate', () => {
  it.each([
    ['an update', async () => ({ updateAvailable: true, version: '0.11.0' }), { status: 'available', update: { updateAvailable: true, version: '0.11.0' } }],
    ['no update', async () => ({ updateAvailable: false, currentVersion: '0.10.0' }), { status: 'latest', update: { updateAvailable: false, currentVersion: '0.10.0' } }],
    ['no desktop host', async () => undefined, { status: 'error', message: UPDATE_TEXTS.noHost }],
    ['a failure', async () => Promise.reject(new Error('fetch failed')), { status: 'error', message: UPDATE_TEXTS.unreachable }],
  ])('%s', async (_name, reply, expected) => {
    const h = harness();
    h.commands.check.mockImplementation(reply);
    await h.flow.checkForUpdate();
    expect(h.statuses()).toEqual(['idle', 'checking', expected.status]);
    expect(h.flow.current()).toMatchObject(expected);
  });

  it('runs one check at a time and a new one after it ended', async () => {
    const h = harness();
    const reply = deferred<unknown>();
    h.commands.check.mockImplementationOnce(() => reply.promise);
    const first = h.flow.checkForUpdate();
    expect(h.flow.checkForUpdate()).toBe(first);
    reply.resolve({ updateAvailable: false });
    await first;
    await h.flow.checkForUpdate();
    expect(h.commands.check).toHaveBeenCalledTimes(2);
  });
});

describe('installUpdate', () => {
  it('reports progress and ends verifying when the installer restarts by itself', async () => {
    const h = harness();
    const reply = deferred<unknown>();
    h.commands.install.mockImplementationOnce(() => reply.promise);
    const done = h.flow.installUpdate();
    await vi.waitFor(() => expect(h.commands.install).toHaveBeenCalled());
    h.emitProgress({ phase: 'downloading', downloadedBytes: 10, totalBytes: 40, percent: 25 });
    expect(h.flow.current()).toMatchObject({ status: 'downloading', downloadedBytes: 10, totalBytes: 40, percent: 25 });
    h.emitProgress({ phase: 'downloading', downloadedBytes: 40, totalBytes: 40, percent: 100 });
    h.emitProgress({ phase: 'verifying' });
    h.emitProgress({ phase: 'unknown' });
    expect(h.flow.current()).toMatchObject({ status: 'verifying', percent: 100 });
    reply.resolve({ installed: true, restartRequired: false });
    await done;
    expect(h.flow.current()).toMatchObject({ status: 'verifying', restartRequired: false, message: UPDATE_TEXTS.finishingAutomatically });
    expect(h.stopProgress).toHaveBeenCalledOnce();
  });

  it.each([
    ['restart required', async () => ({ installed: true, restartRequired: true }), { status: 'installed', restartRequired: true, message: UPDATE_TEXTS.restartToFinish }],
    ['not confirmed', async () => ({ ok: true }), { status: 'error', message: UPDATE_TEXTS.notConfirmed }],
    ['another key', async () => Promise.reject(new Error('minisign: signature verification failed')), { status: 'error', message: UPDATE_TEXTS.badSignature }],
  ])('%s', async (_name, reply, expected) => {
    const h = harness();
    h.commands.install.mockImplementation(reply);
    await h.flow.installUpdate();
    expect(h.flow.current()).toMatchObject(expected);
    expect(h.stopProgress).toHaveBeenCalledOnce();
  });

  it('runs one installation at a time', async () => {
    const h = harness();
    const reply = deferred<unknown>();
    h.commands.install.mockImplementationOnce(() => reply.promise);
    const first = h.flow.installUpdate();
    expect(h.flow.installUpdate()).toBe(first);
    reply.resolve({ installed: true, restartRequired: true });
    await first;
    expect(h.commands.install).toHaveBeenCalledOnce();
  });

  it('waits while a task runs and installs once the last one ended', async () => {
    const h = harness();
    h.setUnsafe(UPDATE_TEXTS.taskRunning);
    await h.flow.installUpdate();
    await h.flow.installUpdate();
    expect(h.flow.current()).toMatchObject({ status: 'waiting_for_idle', message: UPDATE_TEXTS.taskRunning });
    expect(h.safetyListeners.size).toBe(1);
    h.setUnsafe(UPDATE_TEXTS.loading);
    expect(h.flow.current()).toMatchObject({ status: 'waiting_for_idle', message: UPDATE_TEXTS.loading });
    expect(h.commands.install).not.toHaveBeenCalled();
    h.setUnsafe(undefined);
    await vi.waitFor(() => expect(h.flow.current().status).toBe('verifying'));
    expect(h.commands.install).toHaveBeenCalledOnce();
    expect(h.safetyListeners.size).toBe(0);
    h.setUnsafe(undefined);
    expect(h.commands.install).toHaveBeenCalledOnce();
  });

  it('reports a failed restart', async () => {
    const h = harness();
    h.commands.restart.mockRejectedValueOnce(new Error('restart refused'));
    await h.flow.restartAfterUpdate();
    expect(h.flow.current()).toMatchObject({ status: 'error', message: 'restart refused' });
  });
});

describe('startUpdateChecker', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('checks at once, every 30 minutes, and on waking only after 5 minutes', async () => {
    const h = harness();
    h.commands.check.mockResolvedValue({ updateAvailable: false });
    const stop = h.flow.startUpdateChecker();
    expect(h.flow.startUpdateChecker()).not.toBe(stop);
    await vi.advanceTimersByTimeAsync(0);
    expect(h.commands.check).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(WAKE_CHECK_MIN_GAP_MS - 1);
    h.wake();
    expect(h.commands.check).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    h.wake();
    expect(h.commands.check).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS - WAKE_CHECK_MIN_GAP_MS);
    expect(h.commands.check).toHaveBeenCalledTimes(3);
    stop();
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS);
    h.wake();
    expect(h.commands.check).toHaveBeenCalledTimes(3);
  });

  it('leaves an update under way alone', async () => {
    const h = harness();
    await h.flow.checkForUpdate();
    expect(h.flow.current().status).toBe('available');
    const stop = h.flow.startUpdateChecker();
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS * 2);
    h.wake();
    expect(h.commands.check).toHaveBeenCalledOnce();
    stop();
  });
});
