import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { translate } from '../texts/translate';
import { resetLanguageStore } from '../texts/languageStore';
import { createOverlayStore } from './overlayStore';
import { installStorage, memoryStorage, perUserKey, type KeyValueStorage } from '../base/storage';
import { createWorkspaceStore } from '../contracts/workspaceStore';
import { installAuthSource } from '../bridge/authSource';
import { installFakeTransport, removeTransport } from '../testing/fakeTransport';

let storage: KeyValueStorage;
beforeEach(() => {
  storage = memoryStorage({ 'kiv.desktop.language.v1': 'zh-CN' });
  installStorage(storage);
  resetLanguageStore();
});
afterEach(() => installStorage(undefined));

describe('WorkspaceStore', () => {
  it('starts with the documented values, in the current locale', () => {
    const state = createWorkspaceStore({ writesSettings: true }).getState();
    expect(state).toMatchObject({
      hydrated: false,
      conversationSaveErrors: {},
      archiveSaveErrors: {},
      recoveryCopies: [],
      activeSessionId: '',
      isRunning: false,
      searchQuery: '',
      draft: '',
      attachments: [],
      selectedReferences: [],
      selectedSkills: [],
      composerDrafts: {},
      isReferencePanelOpen: false,
      isSkillPanelOpen: false,
      isSettingsOpen: false,
      availableModels: ['kiv-lite'],
      defaultModelId: 'kiv-lite',
      modelCatalogStatus: { status: 'idle', message: translate('zh-CN', 'errors.models.notLoaded') },
      remoteAppConfigStatus: { status: 'idle', message: translate('zh-CN', 'errors.appConfig.notLoaded') },
      runtimeStatus: { aeConnection: 'checking', label: translate('zh-CN', 'errors.ae.checking') },
    });
    expect(state.sessions).toHaveLength(1);
    expect(state.sessions[0]).toMatchObject({ title: 'New Conversation', modelId: 'kiv-lite', status: 'idle', events: [] });
    expect(state.remoteAppConfig).toBeUndefined();
  });

  it('starts from the cached catalogue of the settings backend', () => {
    storage.setItem(perUserKey.modelCatalog('https://api.kiv.velmor.app'), JSON.stringify({ fetchedAt: '2026-01-01T00:00:00Z', models: ['kiv-pro', 'kiv-lite'], defaultModel: 'kiv-pro' }));
    const state = createWorkspaceStore({ writesSettings: true }).getState();
    expect([state.availableModels, state.defaultModelId, state.sessions[0].modelId]).toEqual([['kiv-pro', 'kiv-lite'], 'kiv-pro', 'kiv-pro']);
    expect(state.modelCatalogStatus.message).toBe(translate('zh-CN', 'errors.models.usingSaved'));
  });

  it('updateSettings recomputes tool execution, writes the settings and refreshes the configuration on the next turn', async () => {
    vi.useFakeTimers();
    installAuthSource({ accessToken: () => 'access-1', refreshToken: () => undefined, userId: () => 'user-1', refreshSession: async () => {} });
    const fake = installFakeTransport((cmd: string) => (cmd === 'backend_get_app_config' ? { version: '4' } : { ok: true }));
    try {
      const store = createWorkspaceStore({ writesSettings: true });
      store.getState().updateSettings({ toolExecution: 'webview' });
      expect(store.getState().settings.toolExecution).toBe('host');
      expect(JSON.parse(storage.getItem('kiv.desktop.settings.v1')!).toolExecution).toBe('host');
      const configReads = () => fake.calls.filter((call) => call.cmd === 'backend_get_app_config');
      expect(configReads()).toHaveLength(0);
      await vi.runAllTimersAsync();
      expect(configReads()).toHaveLength(1);
      expect(store.getState().remoteAppConfig).toEqual({ version: '4' });
    } finally {
      removeTransport();
      installAuthSource(null);
      vi.useRealTimers();
    }
  });

  it('the Quick window never writes the settings', () => {
    createWorkspaceStore({ writesSettings: false }).getState().updateSettings({ developerMode: true });
    expect(storage.getItem('kiv.desktop.settings.v1')).toBeNull();
  });

  it('setSessionModel changes the active conversation only to an offered model', () => {
    const store = createWorkspaceStore({ writesSettings: true });
    const id = store.getState().sessions[0].id;
    store.setState({ activeSessionId: id, availableModels: ['kiv-lite', 'kiv-pro'], sessions: [{ ...store.getState().sessions[0], modelUnavailable: true }] });
    store.getState().setSessionModel('kiv-max');
    expect(store.getState().sessions[0].modelId).toBe('kiv-lite');
    store.getState().setSessionModel('kiv-pro');
    expect(store.getState().sessions[0]).toMatchObject({ modelId: 'kiv-pro' });
    expect(store.getState().sessions[0]).not.toHaveProperty('modelUnavailable');
  });
});

describe('OverlayStore', () => {
  it.each([
    ['openBilling defaults to manual', (s: ReturnType<typeof createOverlayStore>) => s.getState().openBilling(), { billingOpen: true, billingReason: 'manual' }],
    ['openBilling with a reason', (s: ReturnType<typeof createOverlayStore>) => s.getState().openBilling('insufficient'), { billingOpen: true, billingReason: 'insufficient' }],
    ['openOnboarding at a step', (s: ReturnType<typeof createOverlayStore>) => s.getState().openOnboarding('ae'), { onboardingOpen: true, onboardingStep: 'ae' }],
    ['closeOnboarding', (s: ReturnType<typeof createOverlayStore>) => { s.getState().openOnboarding('ae'); s.getState().closeOnboarding(); }, { onboardingOpen: false, onboardingStep: null }],
    ['openSkill', (s: ReturnType<typeof createOverlayStore>) => s.getState().openSkill('kiv-dock'), { skillToOpen: 'kiv-dock', billingOpen: false }],
  ])('%s', (_name, act, expected) => {
    const store = createOverlayStore();
    act(store);
    expect(store.getState()).toMatchObject(expected);
  });
});
