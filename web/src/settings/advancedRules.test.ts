import { afterEach, describe, expect, it } from 'vitest';
import { installAuthSource } from '../bridge/authSource';
import { defaultSettings } from '../stores/settings';
import { installFakeTransport, removeTransport, type Responder } from '../testing/fakeTransport';
import { translate } from '../texts/translate';
import { developerLoadStatus, panelExtensionFact, registryToolLines, runFullCheck } from './advancedRules';

const en = (key: string, values?: Record<string, unknown>) => translate('en', key, values);
const completed = { status: 'completed' };
const twoModels = { data: [{ id: 'a' }, { id: 'b' }] };

function signedIn(signed: boolean) {
  installAuthSource(signed ? { accessToken: () => 'token', refreshToken: () => undefined, userId: () => 'u1', refreshSession: async () => {} } : null);
}

async function check(responder: Responder, options: { signed?: boolean; backendEnabled?: boolean } = {}) {
  signedIn(options.signed ?? true);
  const fake = installFakeTransport(responder);
  let clock = 1000;
  const seen = { runtime: 0, catalog: 0 };
  const status = await runFullCheck(
    { ...defaultSettings(), backendEnabled: options.backendEnabled ?? true },
    {
      refreshRuntime: () => seen.runtime++,
      refreshModelCatalog: () => seen.catalog++,
      now: () => (clock += 120.4),
      onChecking: () => {},
    },
  );
  return { status, calls: fake.calls.map((call) => call.cmd), seen };
}

const answers =
  (table: Record<string, unknown>): Responder =>
  (cmd) => {
    const answer = table[cmd];
    return answer instanceof Error ? Promise.reject(answer) : answer;
  };

describe('full check', () => {
  afterEach(() => {
    removeTransport();
    installAuthSource(null);
  });

  it('reports ready with the model count and the rounded readiness latency', async () => {
    const result = await check(answers({ backend_get_ready: { ok: true }, backend_get_models: twoModels, backend_responses_smoke: completed }));
    expect(result.status).toEqual({ tone: 'ok', message: en('settings.advanced.serverSummary', { count: 2, latency: 120 }) });
    expect(result.calls).toEqual(['backend_get_ready', 'backend_get_models', 'backend_responses_smoke']);
    expect(result.seen).toEqual({ runtime: 1, catalog: 1 });
  });

  it.each([
    [
      'failures first in step order, then the missing answers, the incomplete response and degraded',
      { backend_get_ready: { degraded: true }, backend_get_models: new Error('backend returned 503'), backend_responses_smoke: { status: 'failed' } },
      ['settings.error.serverUnavailable', 'settings.models.checkFailed', 'settings.models.degraded'],
    ],
    ['degraded alone', { backend_get_ready: { degraded: true }, backend_get_models: twoModels, backend_responses_smoke: completed }, ['settings.models.degraded']],
    [
      'steps that answer nothing',
      { backend_get_ready: null, backend_get_models: twoModels, backend_responses_smoke: new Error('Unauthorized') },
      ['settings.error.sessionExpired', 'settings.models.readyRequiresDesktop'],
    ],
    ['a response that did not complete', { backend_get_ready: {}, backend_get_models: twoModels, backend_responses_smoke: { status: null } }, ['settings.models.checkFailed']],
  ])('%s', async (_name, table, problemKeys) => {
    const result = await check(answers(table));
    expect(result.status.tone).toBe('error');
    expect(result.status.message).toBe(en('settings.models.checkFailed'));
    expect(result.status.detail).toBe(problemKeys.map((key) => en(key)).join('\n'));
  });

  it('signed out: readiness still runs, the two signed-in steps report their sign-in texts', async () => {
    const result = await check(answers({ backend_get_ready: {} }), { signed: false });
    expect(result.calls).toEqual(['backend_get_ready']);
    expect(result.status.detail).toBe([en('settings.models.loginRequiredModels'), en('settings.models.loginRequiredResponses')].join('\n'));
    expect(result.seen.catalog).toBe(0);
  });

  it('with the backend disabled refreshes the runtime and makes no request', async () => {
    const result = await check(answers({}), { backendEnabled: false });
    expect(result.calls).toEqual([]);
    expect(result.seen.runtime).toBe(1);
    expect(result.status).toEqual({ tone: 'error', message: en('settings.models.serverDisabled') });
  });
});

describe('developer section', () => {
  it('joins the problems of both loads, or is idle', () => {
    expect(developerLoadStatus([{ kind: 'answer', value: {} }, { kind: 'answer', value: {} }])).toEqual({ tone: 'idle', message: '' });
    const status = developerLoadStatus([{ kind: 'failed', error: new Error('runtime crashed') }, { kind: 'none' }]);
    expect(status.message).toBe(en('settings.advanced.toolsFailed'));
    expect(status.detail).toBe(`runtime crashed\n${en('settings.advanced.toolsRequireDesktop')}`);
  });

  it('adds a missing "find" line only when the registry lacks it', () => {
    expect(registryToolLines({ tools: [{ name: 'inspect', displayName: 'Inspect' }] })).toEqual([
      { name: 'inspect', label: 'Inspect' },
      { name: 'find', missing: true },
    ]);
    expect(registryToolLines({ tools: [{ name: 'find' }] })).toEqual([{ name: 'find', label: undefined }]);
  });

  it('shows the panel version and folder from the panel first, then the registry', () => {
    expect(panelExtensionFact({ installedVersion: '2.0', bundledVersion: '2.1', targetRoot: '/cep/kiv' }, { tools: [], cepExtensionPath: '/other' }, '?')).toBe('2.0 · /cep/kiv');
    expect(panelExtensionFact({ bundledVersion: '2.1' }, { tools: [], cepExtensionPath: '/other' }, '?')).toBe('2.1 · /other');
    expect(panelExtensionFact(undefined, undefined, '?')).toBe('? · ?');
  });
});
