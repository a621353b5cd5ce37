import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installStorage, memoryStorage } from '../base/storage';
import { createWorkspaceStore, type RuntimeStatus } from '../contracts/workspaceStore';
import { projectLine, type PollingEnvironment, type RuntimeStatusCommands } from './runtimeStatus';

const RUNNING_APP = { aeProcessRunning: true, platform: 'linux', arch: 'x86_64', detail: '' };
const PROJECT = { projectName: 'Shot.aep', projectDirectory: '/p', isSaved: true, activeCompName: 'Main' };

interface Fake extends RuntimeStatusCommands {
  calls: { cmd: string; healthOnly?: boolean }[];
}

function commands(app: () => unknown | Promise<unknown>, runtime: (healthOnly: boolean) => unknown | Promise<unknown>): Fake {
  const fake: Fake = {
    calls: [],
    async appStatus() {
      fake.calls.push({ cmd: 'get_app_status' });
      return app();
    },
    async runtimeStatus(healthOnly) {
      fake.calls.push({ cmd: 'get_kiv_runtime_status', healthOnly });
      return runtime(healthOnly);
    },
  };
  return fake;
}

const storeWith = (fake: Fake) => createWorkspaceStore({ writesSettings: false, runtimeStatusCommands: fake });

beforeEach(() => installStorage(memoryStorage()));
afterEach(() => {
  vi.useRealTimers();
  installStorage(undefined);
});

describe('runtime status refresh', () => {
  it('reads no runtime status while After Effects is closed', async () => {
    const fake = commands(() => ({ aeProcessRunning: false, detail: 'No AfterFX process', platform: 'linux' }), () => ({}));
    const store = storeWith(fake);
    await store.getState().refreshRuntimeStatus();
    expect(fake.calls.map((call) => call.cmd)).toEqual(['get_app_status']);
    expect(store.getState().runtimeStatus).toMatchObject({
      aeConnection: 'disconnected', label: 'After Effects is closed', detail: 'No AfterFX process', aeProcessRunning: false, projectReadStatus: 'error', platform: 'linux',
    });
  });

  it('gives up on the runtime after 10 seconds', async () => {
    vi.useFakeTimers();
    const fake = commands(() => RUNNING_APP, () => new Promise(() => {}));
    const store = storeWith(fake);
    const refreshing = store.getState().refreshRuntimeStatus();
    await vi.advanceTimersByTimeAsync(9_999);
    expect(store.getState().runtimeStatus.aeConnection).toBe('checking');
    await vi.advanceTimersByTimeAsync(1);
    await refreshing;
    expect(store.getState().runtimeStatus).toMatchObject({ aeConnection: 'disconnected', label: 'After Effects is not connected', projectReadStatus: 'error' });
  });

  it('reads the project in full and names the comp', async () => {
    const fake = commands(() => RUNNING_APP, () => ({ runtimeRunning: true, panelConnected: true, aeVersion: '25.0', project: PROJECT }));
    const store = storeWith(fake);
    await store.getState().refreshRuntimeStatus();
    expect(store.getState().runtimeStatus).toMatchObject({
      aeConnection: 'connected', label: 'Connected to After Effects', detail: 'Active comp: Main', projectName: 'Shot.aep', projectReadStatus: 'ready',
      mcpServerReady: true, bridgeReady: true, activeContextReady: true, lastKnownProject: { name: 'Shot.aep', isSaved: true },
    });
  });

  it('refreshes in full once when a light refresh sees the panel connect', async () => {
    const fake = commands(() => RUNNING_APP, (healthOnly) => (healthOnly ? { runtimeRunning: true, panelConnected: true } : { runtimeRunning: true, panelConnected: true, project: PROJECT }));
    const store = storeWith(fake);
    await store.getState().refreshRuntimeStatus({ healthOnly: true });
    await vi.waitFor(() => expect(store.getState().runtimeStatus.projectReadStatus).toBe('ready'));
    expect(fake.calls.filter((call) => call.cmd === 'get_kiv_runtime_status').map((call) => call.healthOnly)).toEqual([true, false]);
    await store.getState().refreshRuntimeStatus({ healthOnly: true });
    expect(fake.calls.filter((call) => call.cmd === 'get_kiv_runtime_status').map((call) => call.healthOnly)).toEqual([true, false, true]);
    expect(store.getState().runtimeStatus.projectName).toBe('Shot.aep');
  });

  it('drops a full refresh overtaken by a later one', async () => {
    const answers: ((value: unknown) => void)[] = [];
    const fake = commands(() => RUNNING_APP, () => new Promise((resolve) => answers.push(resolve)));
    const store = storeWith(fake);
    const first = store.getState().refreshRuntimeStatus();
    await vi.waitFor(() => expect(answers).toHaveLength(1));
    const second = store.getState().refreshRuntimeStatus();
    await vi.waitFor(() => expect(answers).toHaveLength(2));
    answers[1]({ runtimeRunning: true, panelConnected: true, project: { ...PROJECT, projectName: 'New.aep' } });
    await second;
    answers[0]({ runtimeRunning: true, panelConnected: true, project: { ...PROJECT, projectName: 'Old.aep' } });
    await first;
    expect(store.getState().runtimeStatus.projectName).toBe('New.aep');
  });

  it('polls 1 s while in front, 10 s when connected and 2 s when not', async () => {
    vi.useFakeTimers();
    let connected = false;
    let front = true;
    const handlers: (() => void)[] = [];
    const environment: PollingEnvironment = { visibleAndFocused: () => front, onChange: (handler) => (handlers.push(handler), () => {}) };
    const fake = commands(() => RUNNING_APP, () => ({ runtimeRunning: true, panelConnected: connected, project: connected ? PROJECT : undefined }));
    const store = storeWith(fake);
    const stop = store.getState().startRuntimeStatusPolling(environment);
    const lightCalls = () => fake.calls.filter((call) => call.cmd === 'get_kiv_runtime_status' && call.healthOnly).length;
    await vi.advanceTimersByTimeAsync(999);
    expect(lightCalls()).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(lightCalls()).toBe(1);
    front = false;
    handlers.forEach((handler) => handler());
    await vi.advanceTimersByTimeAsync(1_999);
    expect(lightCalls()).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(lightCalls()).toBe(2);
    connected = true;
    store.setState({ runtimeStatus: { ...store.getState().runtimeStatus, aeConnection: 'connected' } });
    await vi.advanceTimersByTimeAsync(2_000);
    expect(lightCalls()).toBe(3);
    await vi.advanceTimersByTimeAsync(9_999);
    expect(lightCalls()).toBe(3);
    await vi.advanceTimersByTimeAsync(1);
    expect(lightCalls()).toBe(4);
    front = true;
    const fullBefore = fake.calls.filter((call) => call.cmd === 'get_kiv_runtime_status' && !call.healthOnly).length;
    handlers.forEach((handler) => handler());
    await vi.advanceTimersByTimeAsync(0);
    expect(fake.calls.filter((call) => call.cmd === 'get_kiv_runtime_status' && !call.healthOnly).length).toBe(fullBefore + 1);
    stop();
    const after = fake.calls.length;
    await vi.advanceTimersByTimeAsync(30_000);
    expect(fake.calls.length).toBe(after);
  });
});

describe('project line', () => {
  const connected = (fields: Partial<RuntimeStatus>): RuntimeStatus => ({ aeConnection: 'connected', label: '', ...fields });
  it.each([
    ['disconnected', { aeConnection: 'disconnected', label: '' } as RuntimeStatus, { kind: 'disconnected' }],
    ['escaped name decoded', connected({ projectName: 'My%20Shot.aep', projectIsSaved: true }), { kind: 'name', name: 'My Shot.aep' }],
    ['malformed escape kept', connected({ projectName: 'Bad%E0%A4.aep', projectIsSaved: true }), { kind: 'name', name: 'Bad%E0%A4.aep' }],
    ['unsaved project', connected({ projectName: 'Untitled', projectIsSaved: false }), { kind: 'unsaved' }],
    ['last known after a read error', connected({ projectReadStatus: 'error', lastKnownProject: { name: 'Last%20One.aep', isSaved: true } }), { kind: 'name', name: 'Last One.aep' }],
    ['reading', connected({ projectReadStatus: 'loading' }), { kind: 'reading' }],
    ['unavailable', connected({ projectReadStatus: 'ready' }), { kind: 'unavailable' }],
  ])('%s', (_case, status, expected) => {
    expect(projectLine(status)).toEqual(expected);
  });
});
