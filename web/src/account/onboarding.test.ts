import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installStorage, memoryStorage, readJson, STORAGE_KEYS } from '../base/storage';
import { overlayStore } from '../stores/overlayStore';
import { createWorkspaceStore, installWorkspaceStore, workspaceStore } from '../contracts/workspaceStore';
import { aeChecks, aeNextAction, type AeStepReading } from './aeSetupChecks';
import {
  consumePendingAeSetupOnboarding,
  finishedFlow,
  finishOnboardingFlow,
  isOnboardingDue,
  normaliseOnboarding,
  withPhase,
} from './onboardingState';
import { examplesEnabled, hubExamples, hubMode, liveCompName, taskFailureTitle } from './startHubRules';

const NOW = '2026-03-01T10:00:00.000Z';

describe('onboarding record', () => {
  it.each([
    [undefined, { phase: 'in_flow' }],
    [{ phase: 'bogus', startedAt: 5, updatedAt: 'x' }, { phase: 'in_flow', updatedAt: 'x' }],
    [{ phase: 'completed', flow: { version: 1, status: 'skipped', lastStep: 'ae', at: NOW } }, { phase: 'completed', flow: { version: 1, status: 'skipped', lastStep: 'ae', at: NOW } }],
    [{ flow: { version: 1, status: 'completed', lastStep: 'nowhere' } }, { phase: 'in_flow', flow: { version: 1, status: 'completed', at: '1970-01-01T00:00:00.000Z' } }],
    [{ flow: { version: '1', status: 'completed' } }, { phase: 'in_flow' }],
    [{ flow: { version: 1, status: 'done' } }, { phase: 'in_flow' }],
  ])('%j reads as %j', (stored, record) => {
    expect(normaliseOnboarding(stored)).toEqual(record);
  });

  it('is due without a flow or with an older version', () => {
    expect(isOnboardingDue(normaliseOnboarding({}))).toBe(true);
    expect(isOnboardingDue(normaliseOnboarding({ flow: { version: 0, status: 'completed' } }))).toBe(true);
    expect(isOnboardingDue(normaliseOnboarding({ flow: { version: 1, status: 'skipped' } }))).toBe(false);
  });

  it('finishing: skipped dismisses, completed completes, and an earlier completion stays', () => {
    const skipped = finishedFlow({ phase: 'in_flow' }, 'skipped', 'ae', NOW);
    expect(skipped).toEqual({ phase: 'dismissed', updatedAt: NOW, dismissedAt: NOW, flow: { version: 1, status: 'skipped', lastStep: 'ae', at: NOW } });
    const completed = finishedFlow({ phase: 'in_flow' }, 'completed', 'quickKiv', NOW);
    expect(completed).toMatchObject({ phase: 'completed', completedAt: NOW, flow: { status: 'completed', lastStep: 'quickKiv' } });
    expect(completed.dismissedAt).toBeUndefined();
    expect(finishedFlow(completed, 'skipped', 'welcome', 'later').phase).toBe('completed');
  });

  it('phase changes keep the first start', () => {
    const started = withPhase({ phase: 'in_flow' }, 'test_connection', NOW);
    expect(started).toEqual({ phase: 'test_connection', startedAt: NOW, updatedAt: NOW });
    expect(withPhase(started, 'dismissed', 'later')).toEqual({ phase: 'dismissed', startedAt: NOW, updatedAt: 'later', dismissedAt: 'later' });
  });
});

describe('onboarding actions', () => {
  beforeEach(() => {
    installStorage(memoryStorage());
    installWorkspaceStore(createWorkspaceStore({ writesSettings: false }));
    overlayStore.setState({ onboardingOpen: false, onboardingStep: null, billingOpen: false, billingReason: null });
  });
  afterEach(() => installStorage(undefined));

  it('finishOnboardingFlow stores the record under the hydrated user\'s key and in the store', () => {
    workspaceStore().setState({ hydrated: true, hydratedAccountId: 'user a' });
    finishOnboardingFlow('skipped', 'ae');
    const stored = readJson('kiv.desktop.onboarding.aeSetup.user.user%20a');
    expect(stored).toMatchObject({ phase: 'dismissed', flow: { version: 1, status: 'skipped', lastStep: 'ae' } });
    expect(workspaceStore().getState().aeSetupOnboarding).toEqual(stored);
  });

  it('the pending marker opens the dialog once and is removed', () => {
    installStorage(memoryStorage({ [STORAGE_KEYS.onboardingAeSetupPending]: NOW }));
    expect(consumePendingAeSetupOnboarding()).toBe(false);
    expect(overlayStore.getState().onboardingOpen).toBe(true);
    expect(readJson(STORAGE_KEYS.onboardingAeSetupPending)).toBeUndefined();
    overlayStore.getState().closeOnboarding();
    consumePendingAeSetupOnboarding();
    expect(overlayStore.getState().onboardingOpen).toBe(false);
  });
});

describe('After Effects checks', () => {
  const reading = (partial: Partial<AeStepReading>): AeStepReading => ({ connectionChecking: false, panelBusy: false, ...partial });
  it.each<[string, AeStepReading, string, string, string, string]>([
    ['connected', reading({ runtime: { aeConnection: 'connected' } }), 'ok', 'ok', 'ok', 'ready'],
    ['first reading pending', reading({}), 'checking', 'unknown', 'checking', 'wait'],
    ['panel being read', reading({ runtime: { aeConnection: 'disconnected' }, panelBusy: true }), 'unknown', 'checking', 'missing', 'wait'],
    ['panel missing', reading({ runtime: { aeConnection: 'disconnected', aeProcessRunning: true }, panel: { installed: false } }), 'ok', 'missing', 'missing', 'install_panel'],
    ['After Effects closed', reading({ runtime: { aeConnection: 'disconnected', aeProcessRunning: false }, panel: { installedHealthy: true } }), 'missing', 'ok', 'missing', 'start_ae'],
    ['panel fine, not connected', reading({ runtime: { aeConnection: 'disconnected', aeProcessRunning: true }, panel: { installedHealthy: true } }), 'ok', 'ok', 'missing', 'open_panel'],
    ['connection being checked', reading({ runtime: { aeConnection: 'disconnected', aeProcessRunning: true }, connectionChecking: true, panel: { installedHealthy: true } }), 'ok', 'ok', 'checking', 'open_panel'],
  ])('%s', (_name, input, aeRunning, panelInstalled, panelConnected, action) => {
    const checks = aeChecks(input);
    expect(checks).toEqual({ aeRunning, panelInstalled, panelConnected });
    expect(aeNextAction(checks)).toBe(action);
  });
});

describe('start hub', () => {
  it.each([
    [undefined, undefined, 'checking'],
    [{ aeConnection: 'checking' }, 'Main', 'checking'],
    [{ aeConnection: 'disconnected' }, 'Main', 'disconnected'],
    [{ aeConnection: 'connected' }, undefined, 'no_comp'],
    [{ aeConnection: 'connected' }, 'Main', 'with_comp'],
  ])('%j with comp %s is %s', (runtime, comp, mode) => {
    expect(hubMode(runtime, comp)).toBe(mode);
  });

  it('examples and whether they can be used', () => {
    expect(hubExamples('with_comp').map((example) => example.id)).toEqual(['fadeIn', 'lowerThird', 'expressions', 'nulls']);
    expect(hubExamples('disconnected').map((example) => example.id)).toEqual(['sample', 'structure', 'lowerThird']);
    expect(['checking', 'disconnected', 'no_comp', 'with_comp'].map((mode) => examplesEnabled(mode as never))).toEqual([false, false, true, true]);
  });

  it('the comp of the live references and the failure title of the last task', () => {
    expect(liveCompName([{ type: 'layer', layerName: 'x' }, { type: 'comp', compName: 'Main' }])).toBe('Main');
    expect(liveCompName([])).toBeUndefined();
    expect(taskFailureTitle([{ type: 'task.failed', title: 'Old' }, { type: 'task.completed' }])).toBeUndefined();
    expect(taskFailureTitle([{ type: 'task.completed' }, { type: 'task.failed', title: 'Out of Credits' }])).toBe('Out of Credits');
  });
});
