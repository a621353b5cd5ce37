import { afterEach, describe, expect, it } from 'vitest';
import type { CommandArgs } from '../../bridge/transport';
import { installFakeTransport, removeTransport, type FakeTransport } from '../../testing/fakeTransport';
import { createPlanController } from '../planController';
import { coreToolNames, desktopToolCatalogue } from './catalogue';
import { dispatchToolCall, type DispatchSettings } from './dispatcher';
import { isInternalKivPath, normalizeDeliveryPath } from './internalPaths';
import { buildToolRegistry, declareTools, harnessToolDefinitions } from './registry';
import { readToolCall, repairToolArguments } from './toolCallReading';

let transport: FakeTransport;
afterEach(() => removeTransport());

function answering(replies: Record<string, (args: CommandArgs) => unknown>): void {
  transport = installFakeTransport((cmd, args) => {
    const reply = replies[cmd];
    if (!reply) throw new Error(`unscripted ${cmd}`);
    return reply(args);
  });
}

const RUNTIME_TOOLS = [
  { name: 'get_layer', description: 'Read a layer.', inputSchema: { type: 'object', properties: { name: { type: 'string' } } } },
  { name: 'batch_ops', description: 'Run several operations.', inputSchema: { type: 'object' } },
  { name: 'view_frames', description: 'View frames.', inputSchema: { type: 'object', properties: {}, additionalProperties: true } },
  { name: 'old_tool', description: '  [deprecated] use get_layer', inputSchema: { type: 'object' } },
];
const registry = buildToolRegistry([...desktopToolCatalogue(), ...RUNTIME_TOOLS]);

const created = (payload: Record<string, unknown>, extra: Record<string, unknown> = {}) => ({ type: 'tool_call.created', payload, ...extra });

describe('reading a tool call', () => {
  it.each([
    ['toolCallId first', { toolCallId: 'a', id: 'b', toolName: 'x' }, {}, 'a'],
    ['payload id', { id: 'b', tool: { id: 'c' }, toolName: 'x' }, {}, 'b'],
    ['tool id', { tool: { id: 'c', name: 'x' } }, { id: 'e' }, 'c'],
    ['event id', { toolName: 'x' }, { id: 'e' }, 'e'],
    ['sequence', { toolName: 'x' }, { sequence: 7 }, 'tool-7'],
  ])('takes the id from %s', (_, payload, extra, id) => {
    expect(readToolCall(created(payload, extra))?.id).toBe(id);
  });

  it.each([
    [{ toolName: ' Generate-Image ' }, 'generate_image'],
    [{ name: 'GET-LAYER' }, 'get_layer'],
    [{ tool: { name: 'Dock-Button' } }, 'dock_button'],
    [{ function: { name: 'view_frames' } }, 'view_frames'],
    [{ tool: { function: { name: 'Copy-Files' } } }, 'copy_files'],
  ])('normalises the name of %j', (payload, name) => {
    expect(readToolCall(created({ id: 'i', ...payload }))?.name).toBe(name);
  });

  it.each([
    ['an object', { arguments: { a: 1 } }, { a: 1 }, false],
    ['args before input', { args: { b: 2 }, input: { c: 3 } }, { b: 2 }, false],
    ['input', { input: { c: 3 } }, { c: 3 }, false],
    ["the tool's", { tool: { name: 'x', arguments: '{"d":4}' } }, { d: 4 }, false],
    ["the function's", { function: { name: 'x', arguments: { e: 5 } } }, { e: 5 }, false],
    ['a JSON text', { arguments: '{"f":6}' }, { f: 6 }, false],
    ['nothing', {}, {}, false],
    ['null', { arguments: null }, {}, false],
    ['a blank text', { arguments: '  ' }, {}, false],
    ['a cut text', { arguments: '{"f":' }, {}, true],
    ['an array text', { arguments: '[1,2]' }, {}, true],
    ['an array', { arguments: [1] }, {}, true],
    ['a number', { arguments: 3 }, {}, true],
  ])('reads arguments from %s', (_, payload, args, unreadable) => {
    const call = readToolCall(created({ id: 'i', toolName: 'x', ...payload }));
    expect(call?.arguments).toEqual(args);
    expect(call?.unreadableArguments).toBe(unreadable);
  });

  it('is nothing without a name or for another event type', () => {
    expect(readToolCall(created({ id: 'i' }))).toBeUndefined();
    expect(readToolCall({ type: 'tool_result.completed', payload: { id: 'i', toolName: 'x' } })).toBeUndefined();
  });

  it('removes junk keys and notes each object that lost some, batch operations included', () => {
    const repaired = repairToolArguments('batch_ops', {
      ops: [{ op: 'a', '"x': 1 }, { op: 'b' }, { '{': 2, op: 'c' }],
      'name:': 'junk',
      ' ': 0,
      keep: true,
    });
    expect(repaired.arguments).toEqual({ ops: [{ op: 'a' }, { op: 'b' }, { op: 'c' }], keep: true });
    expect(repaired.notes).toEqual(['arguments junk key removed', 'ops[0] junk key removed', 'ops[2] junk key removed']);
    expect(repairToolArguments('other', { ops: [{ "'": 1 }] }).notes).toEqual([]);
  });
});

describe('registry', () => {
  it('offers the catalogue and the listed tools, less the deprecated ones, to the model', () => {
    expect(registry.allowedToolIds).toHaveLength(17);
    expect(registry.definitions.map((tool) => tool.name)).toEqual([...desktopToolCatalogue().map((tool) => tool.name), 'get_layer', 'batch_ops', 'view_frames']);
    expect(registry.localTools.find((tool) => tool.name === 'old_tool')).toMatchObject({ id: 'old_tool' });
    const batch = registry.definitions.find((tool) => tool.name === 'batch_ops');
    expect(batch?.parameters).toEqual({ type: 'object', properties: {}, additionalProperties: false });
    expect(registry.definitions.find((tool) => tool.name === 'view_frames')?.parameters.additionalProperties).toBe(true);
    const definitions = harnessToolDefinitions(registry);
    expect(definitions.find((tool) => tool.name === 'copy_files')).toMatchObject({ changesProject: true, catalogOrder: 40, inputSchema: { required: ['items'] } });
    expect(coreToolNames()).toHaveLength(13);
    expect(new Set(coreToolNames())).toEqual(new Set(desktopToolCatalogue().map((tool) => tool.name)));
  });

  it('falls back to the catalogue alone when the runtime lists nothing or fails', async () => {
    for (const reply of [() => ({ tools: [] }), () => Promise.reject(new Error('runtime down'))]) {
      answering({ list_mcp_agent_tools: reply });
      const declared = await declareTools({ aeServerRoot: '' });
      expect(declared.registry.allowedToolIds).toEqual(desktopToolCatalogue().map((tool) => tool.name));
      expect(declared.diagnostics).toMatchObject({ source: 'fallback', mcpToolCount: 0, exposedToolCount: 13 });
    }
    answering({ list_mcp_agent_tools: () => ({ toolCount: 4, tools: RUNTIME_TOOLS, serverRoot: '/srv' }) });
    const declared = await declareTools({ aeServerRoot: '/srv' });
    expect(transport.calls[0].args).toEqual({ request: { command: 'list-tools', serverRoot: '/srv', timeoutSeconds: 20 } });
    expect(declared.diagnostics).toMatchObject({ source: 'mcp', mcpToolCount: 4, exposedToolCount: 16, serverRoot: '/srv' });
  });
});

describe('delivered paths', () => {
  it.each([
    ['C:\\Users\\me\\.kiv-files\\accounts\\a\\x.md', true],
    ['/home/me/.kiv-files/skills/poster', false],
    ['/home/me/.kiv-files/skills/poster/', false],
    ['/home/me/.kiv-files/skills/poster/SKILL.md', true],
    ['/home/me/.kiv-files/skills', true],
    ['/home/me/.kiv-files/skills/poster/../../memory/a.md', true],
    ['/home/me/.kiv-files/skills/a/../poster', false],
    ['//server/share/.KIV-FILES/Cache/x', true],
    ['/p/.kiv-files/kiv.md', true],
    ['/p/.kiv-files/notes/kiv.md', false],
    ['/p/.kiv-files/storyboard/build-plan.json', true],
    ['/p/.kiv-files/storyboard/frame.svg', false],
    ['/p/out/dock.json', true],
    ['/p/.kiv-snapshots/x.aep', true],
    ['/p/render/final.mov', false],
  ])('%s is internal: %s', (path, internal) => {
    expect(isInternalKivPath(path)).toBe(internal);
  });

  it('refuses a skill folder whose kind is not skill', () => {
    expect(isInternalKivPath('/h/.kiv-files/skills/poster', 'directory')).toBe(true);
    expect(isInternalKivPath('/h/.kiv-files/skills/poster', 'skill')).toBe(false);
  });

  it('normalises separators, dots and a leading double slash', () => {
    expect(normalizeDeliveryPath(' \\\\srv\\a\\.\\b\\..\\c ')).toBe('/srv/a/c');
    expect(normalizeDeliveryPath('C:/../x')).toBe('C:/x');
  });
});

describe('dispatching', () => {
  const base = (extra: Partial<DispatchSettings> = {}): DispatchSettings => ({ toolRegistry: registry, responseId: 'resp-1', localRunId: 'run-1', ...extra });

  it('refuses a tool outside the registry as fatal', async () => {
    answering({});
    const result = await dispatchToolCall(created({ id: 'c1', toolName: 'rm_rf', arguments: {} }), base());
    expect(result?.supported).toBe(false);
    expect(result?.request?.output.error).toMatchObject({
      code: 'UNKNOWN_TOOL',
      message: `"rm_rf" is not in Kiv's current tool registry, so it was not executed.`,
      classification: 'fatal',
    });
    expect(transport.calls).toEqual([]);
  });

  it('refuses arguments that are not one JSON object without running anything', async () => {
    answering({});
    const result = await dispatchToolCall(created({ id: 'c1', toolName: 'get_layer', arguments: '{"name": "Ti' }), base());
    expect(result?.request?.output).toMatchObject({
      ok: false,
      error: { code: 'INVALID_ARGUMENT', message: 'Tool arguments are not a JSON object, so the call was not executed.' },
      execution: { outcome: 'not_started' },
    });
    expect(transport.calls).toEqual([]);
  });

  it('forwards a runtime tool with its repaired arguments and an idempotency key', async () => {
    answering({ execute_mcp_agent_tool: () => ({ ok: true, summary: 'read', data: { name: 'Title' } }) });
    const result = await dispatchToolCall(created({ id: 'c2', toolName: 'Get-Layer', arguments: { name: 'Title', 'x:y': 1 } }), base({ serverRoot: '/srv' }));
    expect(transport.calls[0].args).toEqual({
      request: { toolUseId: 'c2', serverRoot: '/srv', toolName: 'get_layer', arguments: { name: 'Title' }, localRunId: 'run-1', idempotencyKey: 'resp-1:c2' },
    });
    expect(result?.request?.output).toMatchObject({ ok: true, data: { name: 'Title' }, argumentsRepaired: ['arguments junk key removed'] });
  });

  it('holds back project changes while a plan awaits approval, not reads', async () => {
    answering({ execute_mcp_agent_tool: () => ({ ok: true, data: {} }) });
    const controller = createPlanController({ requireApproval: true, planningRequired: true });
    const blocked = await dispatchToolCall(created({ id: 'c3', toolName: 'copy_files', arguments: { items: [] } }), base({ planController: controller }));
    expect(blocked?.request?.output.error?.code).toBe('PLAN_APPROVAL_REQUIRED');
    const image = await dispatchToolCall(created({ id: 'c4', toolName: 'generate_image', arguments: { prompt: 'x' } }), base({ planController: controller }));
    expect(image?.request?.output.error?.code).toBe('PLAN_APPROVAL_REQUIRED');
    const read = await dispatchToolCall(created({ id: 'c5', toolName: 'get_layer', arguments: {} }), base({ planController: controller }));
    expect(read?.request?.output.ok).toBe(true);
    // As the core lists the runtime's marker tool: a change, but its listing only reads.
    const markers = { name: 'manage_markers', description: 'Markers.', inputSchema: { type: 'object' }, changesProject: true, affects: ['project'], readOnlyWhen: { action: ['list'] } };
    const withMarkers = base({ planController: controller, toolRegistry: buildToolRegistry([...RUNTIME_TOOLS, markers]) });
    const added = await dispatchToolCall(created({ id: 'c6', toolName: 'manage_markers', arguments: { action: 'add', time: 1 } }), withMarkers);
    expect(added?.request?.output.error?.code).toBe('PLAN_APPROVAL_REQUIRED');
    const listed = await dispatchToolCall(created({ id: 'c7', toolName: 'manage_markers', arguments: { action: 'list' } }), withMarkers);
    expect(listed?.request?.output.ok).toBe(true);
    expect(transport.calls.map((call) => call.cmd)).toEqual(['execute_mcp_agent_tool', 'execute_mcp_agent_tool']);
  });

  it('sends image-only frame views and core tools to the core with the project folder', async () => {
    answering({
      execute_kiv_core_tool: () => ({ ok: true, data: {} }),
      execute_mcp_agent_tool: () => ({ ok: true, data: {} }),
    });
    const settings = base({ resolveProjectFolder: async () => '/proj' });
    await dispatchToolCall(created({ id: 'v1', toolName: 'view_frames', arguments: { frames: [{ image: '/a.png' }] } }), settings);
    await dispatchToolCall(created({ id: 'v2', toolName: 'view_frames', arguments: { frames: [{ image: '/a.png' }], range: {} } }), settings);
    await dispatchToolCall(created({ id: 'v3', toolName: 'compose_image', arguments: {} }), settings);
    expect(transport.calls.map((call) => [call.cmd, (call.args.request as { toolName: string }).toolName])).toEqual([
      ['execute_kiv_core_tool', 'view_frames'],
      ['execute_mcp_agent_tool', 'view_frames'],
      ['execute_kiv_core_tool', 'compose_image'],
    ]);
    expect(transport.calls[0].args.request).toMatchObject({ context: { aeProjectDirectory: '/proj' }, idempotencyKey: 'resp-1:v1' });
  });

  it('verifies a script skill by its readback of the same composition', async () => {
    const evidence = (name: string, ok = true) => ({
      readbackTool: 'get_comp',
      readbackArguments: { compName: 'Main' },
      result: { ok, data: { comp: { name } } },
    });
    for (const [given, ok, message] of [
      [evidence('Main'), true, undefined],
      [evidence('Other'), false, 'Skill live readback did not match the exact composition identity returned by the runner.'],
      [evidence('Main', false), false, 'Skill execution readback did not return explicit ok=true.'],
      [undefined, false, 'Skill execution returned no live AE readback result.'],
    ] as const) {
      answering({ execute_kiv_core_tool: () => ({ ok: true, data: {}, evidence: given }) });
      const output = (await dispatchToolCall(created({ id: 's', toolName: 'kiv_run_skill', arguments: { name: 'x' } }), base()))?.request?.output;
      expect(output?.ok).toBe(ok);
      expect(output?.error?.message).toBe(message);
      expect((output?.evidence as { verified?: boolean } | undefined)?.verified).toBe(ok);
    }
  });

  it('turns a question into a user input event and runs nothing', async () => {
    answering({});
    const result = await dispatchToolCall(
      created({ id: 'q', toolName: 'request_user_input', arguments: { questions: [{ header: 'H', question: 'Q?', options: [] }, { id: 'own' }] } }, { sequence: 4 }),
      base(),
    );
    expect(result?.userInputEvent).toMatchObject({
      type: 'user_input.requested',
      sequence: 4.1,
      data: { requestId: 'q', toolCallId: 'q', title: 'Kiv needs more input', questions: [{ id: 'question-1' }, { id: 'own' }] },
    });
    expect(transport.calls).toEqual([]);
  });

  it('delivers existing files and refuses internal or missing ones', async () => {
    const described = [
      { path: '/p/a.jsx', exists: true, kind: 'script' },
      { path: '/p/gone.png', exists: false, kind: 'missing' },
    ];
    answering({ describe_local_files: () => described });
    const ok = await dispatchToolCall(created({ id: 'd', toolName: 'deliver_files', arguments: { paths: ['/p/a.jsx', '/p/gone.png'] } }), base({ aeProjectDirectory: '/p' }));
    expect(ok?.request?.output).toMatchObject({ ok: true, summary: '已交付文件。', data: { files: [described[0]], missing: ['/p/gone.png'], projectDirectory: '/p' } });
    const internal = await dispatchToolCall(created({ id: 'd', toolName: 'deliver_files', arguments: { paths: ['/h/.kiv-files/accounts/u/x.md'] } }), base());
    expect(internal?.request?.output.error?.hint).toMatch(/^That path is internal to Kiv/);
    for (const args of [{ paths: ['relative.txt'] }, { paths: ['/a/../b'] }, { paths: [] }, { paths: ['/a'], extra: 1 }]) {
      const refused = await dispatchToolCall(created({ id: 'd', toolName: 'deliver_files', arguments: args }), base());
      expect(refused?.request?.output.error).toMatchObject({ code: 'INVALID_ARGUMENT', message: '请提供要交付的文件。' });
    }
    answering({ describe_local_files: () => [described[1]] });
    const none = await dispatchToolCall(created({ id: 'd', toolName: 'deliver_files', arguments: { paths: ['/p/gone.png'] } }), base());
    expect(none?.request?.output.error).toMatchObject({ message: '找不到要交付的文件。', hint: 'No file at /p/gone.png. Write it first, or check the path.' });
  });
});
