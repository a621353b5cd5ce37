// The agent's tool calls on the page-run route, end to end: the fake harness asks, the page
// checks, repairs, holds back or forwards each call, and the harness records one answer per
// call. The fake runtime lists the After Effects tools (one of them deprecated) and answers
// the forwarded reads; a Dock button verified by an answered script lands in dock.json.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { waitInNode, waitInPage } from './support/browser.mjs';
import { screenshot, startTurn, waitForIdle, withTurnHost } from './support/harnessTurns.mjs';

const CATALOGUE_SIZE = 13;
const JSX = 'app.project.activeItem.name = "Hero";';
const runtime = {
  pages: [{
    tools: [
      { name: 'get_layer', description: 'Read one layer.', inputSchema: { type: 'object', properties: { name: { type: 'string' } } } },
      { name: 'execute_raw_jsx', description: 'Run a script in After Effects.', inputSchema: { type: 'object', properties: { script: { type: 'string' } } } },
      { name: 'old_reader', description: '[deprecated] use get_layer', inputSchema: { type: 'object' } },
    ],
  }],
  tools: {
    get_layer: { structured: { ok: true, summary: 'Read the layer.', data: { name: 'Title' } } },
    execute_raw_jsx: { structured: { ok: true, summary: 'Ran the script.', data: {}, evidence: { verified: true } } },
  },
};

const invoke = (requestId, toolName, args, extra = {}) => ({ type: 'tool.invoke', payload: { requestId, toolUseId: requestId, toolName, arguments: args }, ...extra });

// Turn 1 asks for a multi-step build, so project changes wait for an approved plan.
const checkedCalls = [
  invoke('unknown-1', 'no_such_tool', {}),
  invoke('repair-1', 'Get-Layer', { name: 'Title', 'layer:index': 1 }),
  invoke('cut-1', 'get_layer', '{"name": "Ti'),
  invoke('copy-1', 'copy_files', { items: [{ from: '/tmp/a.png', to: '/tmp/.kiv-files/a.png' }] }),
];
// Turn 2 runs a script through the runtime (the harness reports its verified result), then
// keeps it as a Dock button verified by that call.
const dockCalls = [
  { type: 'tool.started', payload: { toolCallId: 'jsx-1', toolName: 'execute_raw_jsx', arguments: { script: JSX } } },
  invoke('jsx-1', 'execute_raw_jsx', { script: JSX }),
  invoke('dock-1', 'dock_button', {
    action: 'add', name: '命名主角', icon: { type: 'icon', name: 'quorix:scan-text' },
    content: { type: 'jsx', code: `${JSX}\n`, verifiedBy: 'jsx-1' },
  }, { afterResult: 'jsx-1' }),
];

const resultsOf = (host) => Object.fromEntries(host.sidecarLines().filter((line) => line.type === 'tool.result').map((line) => [line.requestId, line.output]));
const runtimeCalls = (host) =>
  host.runtimeLines().filter((line) => line.event === 'message' && line.message.method === 'tools/call').map((line) => line.message.params);

function findFile(folder, name) {
  for (const entry of readdirSync(folder, { withFileTypes: true })) {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) {
      const found = findFile(path, name);
      if (found) return found;
    } else if (path.endsWith(name)) {
      return path;
    }
  }
  return undefined;
}

test('calls are checked, repaired, held for a plan or forwarded, and a verified Dock button is stored', async () => {
  await withTurnHost({ script: { turns: [checkedCalls, dockCalls] }, runtime }, async ({ host, page, invokes }) => {
    await page.evaluate(() => window.__kivDev.stores.workspace.getState().updateSettings({ developerMode: true, toolExecution: 'webview' }));
    await page.evaluate(async () => {
      window.__memoryChanged = [];
      await window.__kivDev.bridge.listenEvent('kiv-memory-changed', (event) => window.__memoryChanged.push(event.payload));
    });

    // The runtime starts on demand; on a loaded machine its first listing can outlast the
    // turn's own 20 s bound, so the test waits until it lists its tools.
    await waitInNode(() => page.evaluate(() =>
      window.__kivDev.bridge.callCommand('list_mcp_agent_tools', { request: { command: 'list-tools', timeoutSeconds: 20 } })
        .then((answer) => (answer?.tools ?? []).length === 3, () => false)), 'the runtime tool list', 60000);
    await startTurn(page, '1. Read the title\n2. Copy the logo\n3. Build the intro');
    await waitForIdle(page);
    const results = resultsOf(host);
    assert.equal(results['unknown-1'].error.code, 'UNKNOWN_TOOL');
    assert.equal(results['unknown-1'].error.classification, 'fatal');
    assert.equal(results['repair-1'].ok, true, JSON.stringify(results['repair-1']));
    assert.deepEqual(results['repair-1'].argumentsRepaired, ['arguments junk key removed']);
    const { code, message, hint } = results['cut-1'].error;
    assert.deepEqual({ code, message, hint }, {
      code: 'INVALID_ARGUMENT',
      message: 'Tool arguments are not a JSON object, so the call was not executed.',
      hint: 'Send the arguments again as one complete JSON object.',
    });
    assert.deepEqual(results['cut-1'].execution, { outcome: 'not_started' });
    assert.equal(results['copy-1'].error.code, 'PLAN_APPROVAL_REQUIRED');
    // Only the repaired read reached the runtime, without the junk key and keyed by the run.
    assert.deepEqual(runtimeCalls(host).filter((call) => call.name === 'get_layer').map((call) => call.arguments), [{ name: 'Title' }]);
    // Tool calls carry their id; the composer's live context bar reads through the same
    // command without one, as often as the connection lets it.
    const forwarded = invokes.filter((call) => call.cmd === 'execute_mcp_agent_tool' && call.args.request?.toolUseId).map((call) => call.args.request);
    assert.equal(forwarded.length, 1);
    const runId = host.sidecarLines().find((line) => line.type === 'turn.send').runId;
    assert.equal(forwarded[0].idempotencyKey, `${runId}:repair-1`);
    assert.ok(!invokes.some((call) => call.cmd === 'execute_kiv_core_tool'), 'the held copy ran nowhere');

    // The harness was handed the catalogue and the listed tools, less the deprecated one.
    const start = host.sidecarLines().find((line) => line.type === 'session.start');
    const offered = start.config.tools.map((tool) => tool.name);
    assert.equal(offered.length, CATALOGUE_SIZE + 2);
    assert.ok(offered.includes('get_layer') && offered.includes('execute_raw_jsx') && offered.includes('dock_button'));
    assert.ok(!offered.includes('old_reader'));

    await startTurn(page, 'keep that as a button');
    await waitForIdle(page);
    const dock = resultsOf(host)['dock-1'];
    assert.equal(dock.ok, true, JSON.stringify(dock));
    assert.equal(dock.summary, '已添加按钮。');
    const stored = JSON.parse(readFileSync(findFile(host.home, join('accounts', 'user-1', 'dock.json')), 'utf8'));
    const button = stored.buttons.find((entry) => entry.id === dock.data.id);
    assert.equal(button.name, '命名主角');
    assert.equal(button.action.code, `${JSX}\n`);
    assert.match(button.icon.svg, /^<svg /);
    await waitInPage(page, () => window.__memoryChanged.length > 0, undefined, 'kiv-memory-changed');
    assert.deepEqual(await page.evaluate(() => window.__memoryChanged), [{ accountId: 'user-1', name: 'dock' }]);
    await screenshot(page, 'tool-dispatch.png');
  });
});
