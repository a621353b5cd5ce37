import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { installFakeTransport, removeTransport } from '../testing/fakeTransport';
import { KivBackendCommandError } from './backendError';
import { command, commandTables } from './command';

const ENVELOPE = { marker: 'kiv_backend_command_error_v1', code: 'SESSION_EXPIRED', message: 'Sign in again.', status: 401, retryable: false };

// Every command name the access lists allow.
function allowedNames(): Set<string> {
  const folder = join(__dirname, '../../../acl');
  const names = new Set<string>();
  const walk = (value: unknown) => {
    if (Array.isArray(value)) value.forEach(walk);
    else if (typeof value === 'object' && value !== null) {
      for (const [key, member] of Object.entries(value)) {
        if (key === 'allow' && Array.isArray(member)) member.forEach((name) => typeof name === 'string' && names.add(name));
        else walk(member);
      }
    }
  };
  for (const file of readdirSync(folder).filter((name) => name.endsWith('.json'))) walk(JSON.parse(readFileSync(join(folder, file), 'utf8')));
  return names;
}

describe('the command table', () => {
  afterEach(removeTransport);

  it('names each command in one area only, and only commands the access lists allow', () => {
    const areas = new Map<string, string[]>();
    for (const [area, table] of Object.entries(commandTables)) for (const name of Object.keys(table)) areas.set(name, [...(areas.get(name) ?? []), area]);
    expect([...areas].filter(([, owners]) => owners.length > 1)).toEqual([]);
    const allowed = allowedNames();
    const own = [...areas.keys()].filter((name) => !name.startsWith('plugin:'));
    expect(own.filter((name) => !allowed.has(name))).toEqual([]);
  });

  it('sends the arguments as given, an empty object when a command takes none', async () => {
    const transport = installFakeTransport(() => ({ ok: true, nativeSessionGeneration: 4 }));
    await command('load_kiv_session');
    await command('clear_kiv_session', { expectedNativeSessionGeneration: 3, forLogout: true });
    expect(transport.calls).toEqual([
      { cmd: 'load_kiv_session', args: {} },
      { cmd: 'clear_kiv_session', args: { expectedNativeSessionGeneration: 3, forLogout: true } },
    ]);
  });

  it('turns a server error envelope into a backend error for server commands only', async () => {
    installFakeTransport(() => {
      throw new Error(JSON.stringify(ENVELOPE));
    });
    await expect(command('backend_get_ready', { config: { baseUrl: 'http://x', installationId: 'i', modelId: 'm' } })).rejects.toBeInstanceOf(
      KivBackendCommandError,
    );
    const local = await command('load_conversation', { id: 'c', account: null }).catch((error: unknown) => error);
    expect(local).not.toBeInstanceOf(KivBackendCommandError);
    expect((local as Error).message).toBe(JSON.stringify(ENVELOPE));
  });

  it.each([
    ['a stored conversation without events', 'load_conversation', { meta: {}, revision: 1 }],
    ['a revision that is no integer', 'save_conversation', 1.5],
    ['a workspace state without a revision', 'load_conversation_workspace_state', { state: {}, recoveries: [] }],
    ['an image without bytes', 'read_local_image_reference', { mimeType: 'image/png', bytes: [256] }],
    ['a project files setting that is not a flag', 'kiv_files_paths', { projectFilesEnabled: 'yes' }],
    ['a memory snapshot without deletions', 'memory_sync_snapshot', { files: {}, state: null }],
  ] as const)('refuses %s', async (_case, name, answer) => {
    installFakeTransport(() => answer);
    await expect(command(name as 'save_conversation', {} as never)).rejects.toThrow();
  });

  it.each([
    ['listed conversations keep only entries with a meta and a revision', 'list_conversations',
      [{ meta: { id: 'a' }, revision: 2 }, { meta: 'x', revision: 1 }, { meta: {}, revision: 'one' }, 'text'], [{ meta: { id: 'a' }, revision: 2 }]],
    ['a native session answer keeps what has its kind', 'load_kiv_session',
      { ok: true, nativeSessionGeneration: 7, session: 'none', refreshToken: '' }, { ok: true, generation: 7 }],
    ['an answer that is no object is a failed session change', 'save_kiv_session', null, { ok: false }],
    ['billing orders are nothing when no server answered', 'backend_list_billing_orders', null, undefined],
    ['billing orders are a list when the server answered without one', 'backend_list_billing_orders', { orders: 'none' }, []],
    ['a panel status drops members of the wrong kind', 'get_ae_cep_extension_status',
      { installed: 'yes', installedHealthy: true, extra: 1 }, { installedHealthy: true, extra: 1 }],
    ['described files name a path and say whether they exist', 'describe_local_files',
      [{ path: '/a.png', exists: true, kind: 'image' }, { path: 3 }, { path: '/b' }], [{ path: '/a.png', exists: true, kind: 'image' }, { path: '/b', exists: false, kind: '' }]],
    ['a generation job keeps its error only when it is an object', 'backend_get_image_job',
      { id: 'j', status: 'failed', error: 'boom', result: { images: [{ url: 'u' }, 'v'] } }, { id: 'j', status: 'failed', result: { images: [{ url: 'u' }] } }],
    ['a tool listing holds only objects', 'list_mcp_agent_tools', { source: 'mcp', tools: [{ name: 't' }, 'u'] }, { source: 'mcp', tools: [{ name: 't' }] }],
    ['project folders keep their texts', 'ensure_project_dirs', { projectRoot: '/p', systemRoot: 4 }, { projectRoot: '/p' }],
  ] as const)('%s', async (_case, name, answer, expected) => {
    installFakeTransport(() => answer);
    expect(await command(name as 'list_conversations', {} as never)).toEqual(expected);
  });
});
