// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { act, cleanup, renderHook, waitFor } from '@testing-library/react';
import { defaultSettings } from '../stores/settings';
import { installFakeTransport, removeTransport, type FakeTransport } from '../testing/fakeTransport';
import { usePluginsTab } from './usePluginsTab';

afterEach(() => {
  cleanup();
  removeTransport();
});

const record = (name: string, extra: Record<string, unknown> = {}) => ({ name, enabled: true, mcpConfirmed: false, hooksEnabled: false, env: {}, ...extra });

interface Pending {
  name: string;
  resolve: (value: unknown) => void;
}

// A core whose details answers wait until the test releases them.
function fakeCore(answers: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  const pending: Pending[] = [];
  const transport: FakeTransport = installFakeTransport((cmd, args) => {
    if (cmd === 'plugin_details') return new Promise((resolve) => pending.push({ name: String(args.name), resolve }));
    if (cmd === 'plugin_list') return [record('alpha', { env: { API_KEY: 'from-core' } }), record('beta')];
    if (cmd === 'backend_get_plugin_marketplace') return { name: 'm', owner: { name: 'o' }, plugins: [] };
    const answer = answers[cmd];
    if (!answer) throw new Error(`unexpected ${cmd}`);
    return answer(args as Record<string, unknown>);
  });
  return { transport, pending };
}

async function loaded() {
  const view = renderHook(() => usePluginsTab(defaultSettings()));
  await waitFor(() => expect(view.result.current.screen.listLoading || view.result.current.screen.marketLoading).toBe(false));
  return view;
}

describe('plugins tab state', () => {
  it('keeps the details of the latest request only, and none after leaving the details', async () => {
    const { pending } = fakeCore();
    const { result } = await loaded();
    act(() => result.current.openDetails('alpha'));
    act(() => result.current.openDetails('beta'));
    await act(async () => {
      pending[1].resolve({ displayName: 'Beta', prompts: ['b'] });
      pending[0].resolve({ displayName: 'Alpha', prompts: ['a'] });
    });
    expect(result.current.screen.selected).toBe('beta');
    expect(result.current.screen.details?.displayName).toBe('Beta');

    act(() => result.current.openDetails('alpha'));
    act(() => result.current.leaveDetails());
    await act(async () => pending[2].resolve({ displayName: 'Alpha' }));
    expect(result.current.screen.details).toBeUndefined();
    expect(result.current.screen.selected).toBeUndefined();
  });

  it('reads saved connection values by name only', async () => {
    fakeCore();
    const { result } = await loaded();
    expect(result.current.screen.plugins[0].envNames).toEqual(['API_KEY']);
    expect(JSON.stringify(result.current.screen)).not.toContain('from-core');
  });

  it('runs one action at a time; a failure shows the action error and keeps the list', async () => {
    let release: (value: unknown) => void = () => undefined;
    const { transport } = fakeCore({
      plugin_set_enabled: () => Promise.reject(new Error('disk full')),
      plugin_install: () => new Promise((resolve) => (release = resolve)),
    });
    const { result } = await loaded();
    const before = result.current.screen.plugins;
    await act(() => result.current.setEnabled(before[0]));
    expect(result.current.screen.errorKey).toBe('settings.plugins.actionFailed');
    expect(result.current.screen.plugins).toBe(before);

    let first: Promise<void> = Promise.resolve();
    act(() => {
      first = result.current.install(' file:///repo.git ');
      void result.current.install('file:///other.git');
    });
    expect(result.current.screen.busy).toBe(true);
    await act(async () => {
      release(record('gamma'));
      await first;
    });
    const installs = transport.calls.filter((call) => call.cmd === 'plugin_install');
    expect(installs).toEqual([{ cmd: 'plugin_install', args: { source: 'file:///repo.git' } }]);
    expect(result.current.screen.plugins.map((plugin) => plugin.name)).toEqual(['alpha', 'beta', 'gamma']);
    expect(result.current.screen).toMatchObject({ selected: 'gamma', consent: 'install', busy: false });
  });

  it('sends each typed value (an emptied one as null) and forgets them after saving', async () => {
    const { transport } = fakeCore({ plugin_env_set: (args) => record('alpha', { env: args.value === null ? {} : { [String(args.key)]: '' } }) });
    const { result } = await loaded();
    act(() => {
      result.current.typeValue('API_KEY', 'sk-typed');
      result.current.typeValue('TOKEN', 'x');
      result.current.typeValue('TOKEN', '');
    });
    expect(result.current.typedNames).toEqual(['API_KEY', 'TOKEN']);
    const generation = result.current.typedGeneration;
    await act(() => result.current.saveValues('alpha'));
    expect(transport.calls.filter((call) => call.cmd === 'plugin_env_set').map((call) => call.args)).toEqual([
      { name: 'alpha', key: 'API_KEY', value: 'sk-typed' },
      { name: 'alpha', key: 'TOKEN', value: null },
    ]);
    expect(result.current.typedNames).toEqual([]);
    expect(result.current.typedGeneration).toBe(generation + 1);
    expect(JSON.stringify(result.current.screen)).not.toContain('sk-typed');
  });
});
