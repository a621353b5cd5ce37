// The After Effects setup onboarding state of one user: the record kept in local storage,
// when the dialog is due, and the actions that finish a pass or move the phase.
import { perUserKey, readJson, readText, removeKey, STORAGE_KEYS, writeJson } from '../base/storage';
import { isObject } from '../stores/values';
import { overlayStore } from '../stores/overlayStore';
import { workspaceStore } from '../contracts/workspaceStore';
import { ONBOARDING_STEPS, type AeSetupOnboarding, type FlowStatus, type OnboardingFlow, type OnboardingPhase, type OnboardingStep } from '../stores/onboardingRecord';

export const ONBOARDING_FLOW_VERSION = 1;

const PHASES: readonly OnboardingPhase[] = ['in_flow', 'cep_installed', 'open_ae_panel', 'test_connection', 'completed', 'dismissed'];
const TIMES = ['startedAt', 'updatedAt', 'completedAt', 'dismissedAt'] as const;

function readFlow(value: unknown): OnboardingFlow | undefined {
  if (!isObject(value)) return undefined;
  if (typeof value.version !== 'number' || !Number.isFinite(value.version)) return undefined;
  if (value.status !== 'completed' && value.status !== 'skipped') return undefined;
  const flow: OnboardingFlow = { version: value.version, status: value.status, at: typeof value.at === 'string' ? value.at : new Date(0).toISOString() };
  if (ONBOARDING_STEPS.includes(value.lastStep as OnboardingStep)) flow.lastStep = value.lastStep as OnboardingStep;
  return flow;
}

export function normaliseOnboarding(value: unknown): AeSetupOnboarding {
  const source = isObject(value) ? value : {};
  const record: AeSetupOnboarding = { phase: PHASES.includes(source.phase as OnboardingPhase) ? (source.phase as OnboardingPhase) : 'in_flow' };
  for (const key of TIMES) if (typeof source[key] === 'string') record[key] = source[key] as string;
  const flow = readFlow(source.flow);
  if (flow) record.flow = flow;
  return record;
}

export function isOnboardingDue(record: AeSetupOnboarding): boolean {
  return record.flow === undefined || record.flow.version < ONBOARDING_FLOW_VERSION;
}

export function finishedFlow(record: AeSetupOnboarding, status: FlowStatus, lastStep: OnboardingStep | undefined, now: string): AeSetupOnboarding {
  const next: AeSetupOnboarding = {
    ...record,
    phase: status === 'completed' || record.phase === 'completed' ? 'completed' : 'dismissed',
    updatedAt: now,
    flow: { version: ONBOARDING_FLOW_VERSION, status, at: now, ...(lastStep ? { lastStep } : {}) },
  };
  if (status === 'completed') next.completedAt = now;
  else next.dismissedAt = now;
  return next;
}

export function withPhase(record: AeSetupOnboarding, phase: OnboardingPhase, now: string): AeSetupOnboarding {
  const next: AeSetupOnboarding = { ...record, phase, startedAt: record.startedAt ?? now, updatedAt: now };
  if (phase === 'completed') next.completedAt = now;
  if (phase === 'dismissed') next.dismissedAt = now;
  return next;
}

function storageKey(userId: string | undefined): string {
  return userId ? perUserKey.onboardingAeSetup(userId) : STORAGE_KEYS.onboardingAeSetup;
}

export function readOnboarding(userId: string | undefined): AeSetupOnboarding {
  return normaliseOnboarding(readJson(storageKey(userId)));
}

// The workspace's user: the hydrated account's.
function workspaceUser(): string | undefined {
  return workspaceStore().getState().hydratedAccountId || undefined;
}

function store(record: AeSetupOnboarding, userId: string | undefined = workspaceUser()): void {
  writeJson(storageKey(userId), record);
  workspaceStore().setState({ aeSetupOnboarding: record });
}

function currentRecord(userId: string | undefined): AeSetupOnboarding {
  return workspaceStore().getState().aeSetupOnboarding ?? readOnboarding(userId);
}

export function finishOnboardingFlow(status: FlowStatus, lastStep?: OnboardingStep, userId: string | undefined = workspaceUser()): void {
  store(finishedFlow(currentRecord(userId), status, lastStep, new Date().toISOString()), userId);
}

export function startAeSetupOnboarding(): void {
  const now = new Date().toISOString();
  store({ ...currentRecord(workspaceUser()), phase: 'in_flow', startedAt: now, updatedAt: now });
  overlayStore.getState().openOnboarding();
}

export function setAeSetupOnboardingPhase(phase: OnboardingPhase): void {
  store(withPhase(currentRecord(workspaceUser()), phase, new Date().toISOString()));
}

export const completeAeSetupOnboarding = () => setAeSetupOnboardingPhase('completed');
export const dismissAeSetupOnboarding = () => setAeSetupOnboardingPhase('dismissed');

// A registration asked for the onboarding: the marker is removed and the dialog opens.
export function consumePendingAeSetupOnboarding(): boolean {
  if (readText(STORAGE_KEYS.onboardingAeSetupPending) === null) return false;
  removeKey(STORAGE_KEYS.onboardingAeSetupPending);
  overlayStore.getState().openOnboarding();
  return false;
}
