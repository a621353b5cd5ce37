import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { KivBackendCommandError } from '../bridge/backendError';
import { installFakeTransport, removeTransport } from '../testing/fakeTransport';
import { translate } from '../texts/translate';
import type { CommandArgs } from '../bridge/transport';
import { installAuthSource, type BackendCommandConfig } from '../bridge/authSource';
import { LOGIN_REQUIRED, withSessionRetry } from '../stores/backendConfig';
import { refreshModelCatalog, refreshRemoteAppConfig, syncProductState } from './backendRefresh';
import { normaliseConversation } from '../stores/conversation';
import { resetLanguageStore } from '../texts/languageStore';
import { readCatalogCache } from '../stores/modelCatalogCache';
import { defaultSettings, normaliseSettings } from '../stores/settings';
import { installStorage, memoryStorage, perUserKey, type KeyValueStorage } from '../base/storage';
import { createWorkspaceStore } from './workspaceStore';
import { whenIdle } from '../bridge/settled';

const en = (key: string, params?: Record<string, unknown>) => translate('en', key, params);
const unauthorised = () => new KivBackendCommandError({ message: 'Unauthorized', code: 'unauthorized', status: 401, retryable: false });

let storage: KeyValueStorage;
let tokens: { access?: string; refresh?: string };
let refreshes: BackendCommandConfig[];

beforeEach(() => {
  storage = memoryStorage({ 'kiv.desktop.language.v1': 'en' });
  installStorage(storage);
  resetLanguageStore();
  tokens = { access: 'access-1', refresh: 'refresh-1' };
  refreshes = [];
  installAuthSource({
    accessToken: () => tokens.access,
    refreshToken: () => tokens.refresh,
    userId: () => 'user-1',
    async refreshSession(config) {
      refreshes.push(config);
      tokens = { access: 'access-2', refresh: 'refresh-2' };
    },
  });
});
afterEach(() => {
  removeTransport();
  installAuthSource(null);
  installStorage(undefined);
});

describe('withSessionRetry', () => {
  it('fails at once without an access token', async () => {
    tokens = {};
    await expect(withSessionRetry(defaultSettings(), async () => 1)).rejects.toThrow(LOGIN_REQUIRED);
  });

  it.each([
    ['a 401 then success refreshes once and retries with the new token', [unauthorised(), 'ok'], 'ok', 1],
    ['a second 401 reaches the caller', [unauthorised(), unauthorised()], 'error', 1],
    ['a session text failure is an auth failure too', ['kiv_session_invalid: expired', 'ok'], 'ok', 1],
    ['a non-auth failure never refreshes', [new KivBackendCommandError({ message: 'down', code: 'request_timeout', status: null, retryable: true }), 'ok'], 'error', 0],
  ])('%s', async (_name, answers, outcome, refreshCount) => {
    const seen: (string | undefined)[] = [];
    const call = withSessionRetry(defaultSettings(), async (config) => {
      seen.push(config.authorizationToken);
      const answer = answers[seen.length - 1];
      if (answer !== 'ok') throw answer;
      return answer;
    });
    if (outcome === 'ok') await expect(call).resolves.toBe('ok');
    else await expect(call).rejects.toBeDefined();
    expect(refreshes).toHaveLength(refreshCount);
    expect(seen).toEqual(refreshCount ? ['access-1', 'access-2'] : ['access-1']);
  });

  it('does not refresh without a refresh token', async () => {
    tokens = { access: 'a' };
    await expect(withSessionRetry(defaultSettings(), async () => Promise.reject(unauthorised()))).rejects.toBeInstanceOf(KivBackendCommandError);
    expect(refreshes).toHaveLength(0);
  });
});

function storeWith(models: string[], settingsModel = 'kiv-lite') {
  const store = createWorkspaceStore({ writesSettings: true });
  const sessions = [
    normaliseConversation({ id: 'a', title: 'A', events: [], modelId: 'kiv-lite' }, 'kiv-lite')!,
    normaliseConversation({ id: 'b', title: 'B', events: [], modelId: 'kiv-pro' }, 'kiv-lite')!,
  ];
  store.setState({ sessions, availableModels: models, settings: normaliseSettings({ modelId: settingsModel }) });
  return store;
}

describe('refreshModelCatalog', () => {
  it('switches the settings and every conversation whose model is gone to the default, names it, caches and saves', async () => {
    const fake = installFakeTransport((cmd) =>
      cmd === 'backend_get_models'
        ? { data: [{ id: ' kiv-pro ', displayName: 'Pro' }, { id: 'kiv-max' }, { id: '' }, { id: 'kiv-pro' }], defaultModel: 'kiv-max' }
        : null,
    );
    const store = storeWith(['kiv-lite']);
    await refreshModelCatalog(store);
    const state = store.getState();
    expect(state.availableModels).toEqual(['kiv-pro', 'kiv-max']);
    expect(state.defaultModelId).toBe('kiv-max');
    expect(state.settings.modelId).toBe('kiv-max');
    expect(state.sessions.map((s) => [s.modelId, s.modelUnavailable])).toEqual([['kiv-max', true], ['kiv-pro', undefined]]);
    expect(state.modelCatalogStatus).toEqual({ status: 'ready', message: en('errors.models.switchedDefault', { model: 'Kiv-Max' }) });
    expect(readCatalogCache(state.settings.backendBaseUrl)?.models).toEqual(['kiv-pro', 'kiv-max']);
    expect(JSON.parse(storage.getItem('kiv.desktop.settings.v1')!).modelId).toBe('kiv-max');
    expect(fake.calls[0].args.config).toMatchObject({ authorizationToken: 'access-1', modelId: 'kiv-lite' });
  });

  it('reports the count when nothing switched and does not save a read-only workspace', async () => {
    installFakeTransport(() => ({ data: [{ id: 'kiv-lite' }, { id: 'kiv-pro' }] }));
    const store = storeWith(['kiv-lite']);
    await refreshModelCatalog(store, { readOnlyWorkspace: true });
    expect(store.getState().modelCatalogStatus).toEqual({ status: 'ready', message: en('errors.models.loaded', { count: 2 }) });
    expect(storage.getItem('kiv.desktop.settings.v1')).toBeNull();
  });

  it.each([
    ['an auth failure without a cache asks to sign in', () => Promise.reject('HTTP 401'), false, 'errors.models.signIn'],
    ['an empty list is offline', () => ({ data: [] }), false, 'errors.models.offline'],
    ['a failure with a cache names the cache', () => Promise.reject(new Error('down')), true, 'errors.models.offlineSaved'],
  ])('%s', async (_name, answer, cached, key) => {
    tokens = { access: 'a' };
    installFakeTransport(answer);
    const store = storeWith(['kiv-lite']);
    if (cached) {
      storage.setItem(perUserKey.modelCatalog(store.getState().settings.backendBaseUrl), JSON.stringify({ fetchedAt: '2026-01-02T03:04:00Z', models: ['kiv-old'] }));
    }
    await refreshModelCatalog(store);
    const { modelCatalogStatus, availableModels } = store.getState();
    expect(modelCatalogStatus.status).toBe('error');
    if (key === 'errors.models.offlineSaved') expect(modelCatalogStatus.message).toMatch(/^Kiv-Server is offline; using the models saved at .+\.$/);
    else expect(modelCatalogStatus.message).toBe(en(key));
    expect(availableModels).toEqual(cached ? ['kiv-old'] : ['kiv-lite']);
  });

  it('without the desktop host leaves the requires-desktop status', async () => {
    const store = storeWith(['kiv-lite']);
    await refreshModelCatalog(store);
    expect(store.getState().modelCatalogStatus).toEqual({ status: 'error', message: en('errors.models.requiresDesktop') });
  });

  it('with the backend disabled keeps the fallback list and sends nothing', async () => {
    const fake = installFakeTransport();
    const store = storeWith(['kiv-pro']);
    store.setState({ settings: { ...store.getState().settings, backendEnabled: false } });
    await refreshModelCatalog(store);
    expect(store.getState().modelCatalogStatus).toEqual({ status: 'error', message: en('errors.models.serverDisabled') });
    expect(fake.calls).toEqual([]);
  });
});

describe('refreshRemoteAppConfig', () => {
  it.each([
    ['an object is stored', () => ({ version: '3' }), { status: 'ready', message: '' }, { version: '3' }],
    ['a non-object is invalid', () => [1], { status: 'error', message: en('errors.appConfig.invalid') }, undefined],
    ['a failure shows its message', () => Promise.reject(new Error('boom')), { status: 'error', message: 'boom' }, undefined],
  ])('%s', async (_name, answer, status, config) => {
    installFakeTransport(answer);
    const store = createWorkspaceStore({ writesSettings: false });
    await refreshRemoteAppConfig(store);
    expect(store.getState().remoteAppConfigStatus).toEqual(status);
    expect(store.getState().remoteAppConfig).toEqual(config);
  });
});

describe('syncProductState', () => {
  function backend(appConfig: unknown, registered: unknown = { ok: true }) {
    return installFakeTransport((cmd: string, _args: CommandArgs) => {
      if (cmd === 'backend_register_installation') return registered;
      if (cmd === 'backend_get_app_config') return appConfig;
      return { ok: true };
    });
  }

  it('registers, reads the configuration and posts its state', async () => {
    const fake = backend({ version: ' 7 ', channel: ' beta ', features: { a: 1 }, zindle: 'no', models: { m: 1 } });
    await syncProductState(defaultSettings(), { platform: 'Linux x86_64' });
    expect(fake.calls.map((c) => c.cmd)).toEqual(['backend_register_installation', 'backend_get_app_config', 'backend_post_app_config_state']);
    expect(fake.calls[0].args.request).toEqual({
      deviceName: 'Kiv Desktop',
      appVersion: '0.10.0',
      platform: 'Linux x86_64',
      channel: 'alpha',
      metadata: { surface: 'kiv-desktop', backendBaseUrl: 'https://api.kiv.velmor.app', modelId: 'kiv-lite' },
    });
    expect(fake.calls[2].args.request).toEqual({ configVersion: '7', appVersion: '0.10.0', channel: 'beta', metadata: { features: { a: 1 }, models: { m: 1 } } });
  });

  it.each([
    ['a blank version stops before posting', { version: '  ' }, 2],
    ['no token sends nothing', { version: '1' }, 0],
  ])('%s', async (name, appConfig, count) => {
    if (name.startsWith('no token')) tokens = {};
    const fake = backend(appConfig);
    await syncProductState(defaultSettings(), { platform: 'linux' });
    expect(fake.calls).toHaveLength(count);
  });

  it('reports linux when the web view names no platform, and swallows failures', async () => {
    const { reportedPlatform } = await import('./backendRefresh');
    expect(reportedPlatform({})).toBe('linux');
    expect(reportedPlatform({ platform: 'MacIntel' })).toBe('MacIntel');
    installFakeTransport(() => Promise.reject(new Error('down')));
    await expect(syncProductState(defaultSettings(), { platform: 'linux' })).resolves.toBeUndefined();
  });
});

describe('the refreshes after a hydration', () => {
  it('read the app configuration once: the product-state report and the stored configuration share the answer', async () => {
    const fake = installFakeTransport((cmd: string) => {
      if (cmd === 'backend_get_app_config') return { version: ' 9 ', channel: 'beta' };
      if (cmd === 'backend_get_models') return { data: [{ id: 'kiv-lite' }] };
      return { ok: true };
    });
    const store = createWorkspaceStore({ writesSettings: false });
    store.getState().afterHydration(true);
    await whenIdle();
    expect(fake.calls.filter((call) => call.cmd === 'backend_get_app_config')).toHaveLength(1);
    expect(store.getState().remoteAppConfig).toEqual({ version: ' 9 ', channel: 'beta' });
    expect(fake.calls.find((call) => call.cmd === 'backend_post_app_config_state')?.args.request).toMatchObject({ configVersion: '9', channel: 'beta' });
  });
});
