// The shipped harness script end to end: a development host running the real script against
// the fake Kiv-Server, whose /api/responses answers are scripted call by call, and the SDK
// fake runtime. The page shows a delegated collaborator, the notification turn of a
// background one, a delivery check and a compacted conversation.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { openPage, waitInNode, waitInPage } from './support/browser.mjs';
import { startDevHost } from './support/devHost.mjs';
import { conversationEvents, screenshot, startTurn, turnRoutes, waitForIdle } from './support/harnessTurns.mjs';
import { scenariosOnFilePeers } from './support/filePeers.mjs';
import { pageUrlWith, readyRoute, signIn, signOut } from './support/signIn.mjs';

const FAKES = join(dirname(fileURLToPath(import.meta.url)), '../../../tests/fakes');
const RUNTIME = {
  pages: [{
    tools: [
      { name: 'get_layer', description: 'Read one layer.', inputSchema: { type: 'object' } },
      { name: 'set_property', description: 'Set one property.', inputSchema: { type: 'object' }, _meta: { kiv: { changesProject: true } } },
    ],
  }],
  tools: {
    get_layer: { structured: { ok: true, summary: 'Read the layer.', data: { name: 'Title' } } },
    set_property: { structured: { ok: true, summary: 'Set the colour.', data: {}, evidence: { verified: true } } },
  },
};

// One streamed model answer per call of /api/responses, in order.
const sse = (events) => events.map((event) => `data: ${JSON.stringify(event)}\n\n`);
const said = (text, id, usage = { inputTokens: 20, outputTokens: 4 }) => sse([
  { event: 'message.delta', messageId: `m-${id}`, delta: text, responseId: id },
  { event: 'message.completed', messageId: `m-${id}`, text },
  { event: 'response.usage', model: 'kiv-pro', ...usage },
  { event: 'response.completed', responseId: id },
]);
const calls = (callId, toolName, args, id) => sse([
  { event: 'tool_call.created', toolCallId: callId, toolName, responseId: id },
  { event: 'tool_call.completed', toolCallId: callId, arguments: JSON.stringify(args) },
  { event: 'response.completed', responseId: id },
]);
const answers = (list) => list.map(({ chunks, hold = false }) => ({ method: 'POST', path: '/api/responses', times: 1, contentType: 'text/event-stream', chunks, hold }));

// One host running the shipped script and one fake Kiv-Server for the file.
const withScenario = scenariosOnFilePeers(async () => {
  const dir = mkdtempSync(join(tmpdir(), 'kiv-e2e-agents-'));
  writeFileSync(join(dir, 'runtime.json'), JSON.stringify(RUNTIME));
  const host = await startDevHost({
    env: {
      KIV_AE_MCP_SERVER_ROOT: join(FAKES, 'runtime/sdk'),
      KIV_NODE_PATH: process.execPath,
      KIV_FAKE_RUNTIME_SCENARIO: join(dir, 'runtime.json'),
      KIV_AE_BRIDGE_DIR: join(dir, 'bridge'),
    },
  }).catch((failure) => {
    rmSync(dir, { recursive: true, force: true });
    throw failure;
  });
  const stop = host.stop;
  return Object.assign(host, {
    async stop() {
      await stop();
      rmSync(dir, { recursive: true, force: true });
    },
  });
});

// A page signed in as the scenario's own account, with the model's answers scripted; the
// server's requests it sees are those made since the scenario began.
function withScriptHost({ models, ready = {} }, run) {
  return withScenario(undefined, async ({ host, backend, browser, user, session }) => {
    const context = await browser.newContext({ locale: 'en-US' });
    const { page } = await openPage(context, pageUrlWith(host, backend));
    const readiness = readyRoute();
    readiness.body = { ...readiness.body, ...ready };
    await signIn(page, backend, { user, session, routes: [readiness, ...turnRoutes(), ...answers(models)] });
    // The runtime starts on demand; its first listing can outlast a turn's own bound.
    await waitInNode(() => page.evaluate(() =>
      window.__kivDev.bridge.callCommand('list_mcp_agent_tools', { request: { command: 'list-tools', timeoutSeconds: 20 } })
        .then((answer) => (answer?.tools ?? []).length === 2, () => false)), 'the runtime tool list', 60000);
    await run({ backend, host, page });
    await signOut(page);
  });
}

const modelBodies = async (backend) =>
  (await backend.requests()).filter((request) => request.path === '/api/responses').map((request) => JSON.parse(request.body));
const billedTurns = async (backend) =>
  (await backend.requests()).filter((request) => request.method === 'POST' && /^\/api\/sessions\/[^/]+\/turn$/.test(request.path)).map((request) => JSON.parse(request.body).turnId);

test('a foreground editor shows as a collaborator that runs and completes, its report reaching the reply', async () => {
  const models = [
    { chunks: calls('agent-1', 'Agent', { subagent_type: 'editor', description: 'Colour the title', prompt: 'Target comps: Main\nMake the title red.' }, 'resp-main') },
    { chunks: calls('edit-1', 'get_layer', { name: 'Title' }, 'resp-editor') },
    { chunks: said('The title reads red.', 'resp-editor-2') },
    { chunks: said('The editor made the title red.', 'resp-main-2') },
  ];
  await withScriptHost({ models }, async ({ backend, page }) => {
    await startTurn(page, 'make the title red');
    await waitForIdle(page);
    const pill = page.locator('.kiv-subagent[data-kiv-status="completed"]');
    await pill.waitFor();
    await page.getByText('The editor made the title red.').waitFor();
    const bodies = await modelBodies(backend);
    assert.equal(bodies.length, 4);
    assert.match(bodies[1].instructions, /^Read changes back before claiming success/);
    assert.equal(bodies[1].model, 'kiv-lite');
    const editorTools = bodies[1].tools.map((tool) => tool.name);
    assert.ok(editorTools.includes('get_layer') && !editorTools.includes('request_user_input') && !editorTools.includes('Agent'), editorTools.join(','));
    assert.match(bodies[3].input[0].output, /The title reads red\./);
    const records = (await conversationEvents(page)).filter((event) => event.type?.startsWith('subagent.'));
    assert.equal(records.at(-1).subagent.agentType, 'kiv:editor');
    assert.deepEqual(records.at(-1).subagent.steps.map((step) => [step.toolName, step.status]), [['get_layer', 'completed']]);
    await screenshot(page, 'harness-agents-collaborator.png');
  });
});

test('a background maker that ends after its turn reports in a billed notification turn', async () => {
  // The maker's first call and the main agent's second run side by side, so both answer alike.
  const same = 'The logo is ready.';
  const models = [
    { chunks: calls('agent-2', 'Agent', { subagent_type: 'maker', description: 'Make the logo', prompt: 'Make a round logo.', run_in_background: true }, 'resp-a') },
    { chunks: said(same, 'resp-b') },
    { chunks: said(same, 'resp-c') },
    { chunks: said('Your logo is done and waiting in the assets folder.', 'resp-n') },
  ];
  await withScriptHost({ models }, async ({ backend, page }) => {
    await startTurn(page, 'make a logo in the background');
    await waitInPage(page, () => window.__kivDev.stores.workspace.getState().sessions[0].events.some((event) => event.type === 'turn.notification'), undefined, 'the notification turn');
    await page.getByText('Your logo is done and waiting in the assets folder.').waitFor();
    await waitForIdle(page);
    const notification = (await conversationEvents(page)).find((event) => event.type === 'turn.notification');
    // A background collaborator's record lives in the conversation's background list.
    const agents = await page.evaluate(() => window.__kivDev.stores.workspace.getState().sessions[0].backgroundAgents);
    assert.equal(agents.length, 1);
    assert.deepEqual([agents[0].agentType, agents[0].status, agents[0].background, agents[0].summary], ['kiv:maker', 'completed', true, same]);
    await waitInNode(async () => (await billedTurns(backend)).includes(notification.runId), 'the billed notification turn');
    const bodies = await modelBodies(backend);
    assert.equal(bodies[3].localRunId, notification.runId);
    assert.match(JSON.stringify(bodies[3].input), /task-notification/);
    await page.locator('.kiv-subagent-background[data-kiv-status="completed"]').first().waitFor();
  });
});

test('a turn that changed the project is followed by one delivery check shown with its result', async () => {
  const models = [
    { chunks: calls('set-1', 'set_property', { layer: 'Title', property: 'Color', value: [1, 0, 0] }, 'resp-1') },
    { chunks: said('The title is red now.', 'resp-2') },
    { chunks: said('Checked: the title reads red.', 'resp-check') },
  ];
  await withScriptHost({ models }, async ({ backend, page }) => {
    await startTurn(page, 'make the title red');
    await page.locator('.kiv-result-line', { hasText: 'Checked: the title reads red.' }).waitFor();
    const bodies = await modelBodies(backend);
    assert.equal(bodies.length, 3);
    assert.equal(bodies[2].previousResponseId, 'resp-2');
    assert.match(JSON.stringify(bodies[2].input), /Delivery check/);
    const checks = (await conversationEvents(page)).filter((event) => event.type === 'turn.check');
    assert.equal(checks.length, 1);
  });
});

test('past the threshold the conversation is compacted and the thread shows the compacted line', async () => {
  const models = [
    { chunks: said('Red it is.', 'resp-1', { inputTokens: 80, outputTokens: 40 }) },
    { chunks: said('The user wants a red title.', 'resp-summary') },
    { chunks: sse([{ event: 'response.created', responseId: 'resp-3' }]), hold: true },
  ];
  await withScriptHost({ models, ready: { compactionThresholdTokens: 100 } }, async ({ backend, page }) => {
    await startTurn(page, 'make the title red');
    await waitForIdle(page);
    await startTurn(page, 'now make it bigger');
    await page.locator('.kiv-status-line', { hasText: '整理了前面的对话' }).waitFor();
    await waitInNode(async () => (await modelBodies(backend)).length === 3, 'the call after the summary');
    const [, summary, third] = await modelBodies(backend);
    assert.equal(summary.previousResponseId, 'resp-1');
    assert.equal(third.previousResponseId, undefined);
    assert.match(JSON.stringify(third.input[0]), /The user wants a red title\./);
    assert.match(JSON.stringify(third.input), /now make it bigger/);
    assert.doesNotMatch(JSON.stringify(third.input), /make the title red/);
    const events = await conversationEvents(page);
    assert.ok(events.some((event) => event.type === 'agent.thinking' && event.phase === 'compacted'));
    await page.evaluate(() => window.__kivDev.engine.cancelRun());
    await waitForIdle(page);
  });
});
