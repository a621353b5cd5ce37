// The two tool routes end to end: in developer mode the page serves the agent's memory and
// turn-context requests itself and writes its turn timing; on the core route a reload in a
// held turn re-attaches from the core's snapshot and the rest of the turn arrives once.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { waitInNode, waitInPage } from './support/browser.mjs';
import { conversationEvents, eventShape, startTurn, turnHostForFile, waitForIdle } from './support/harnessTurns.mjs';

// The scenarios share one host and server, each signed in as an account of its own.
const withTurnPage = turnHostForFile();

// The phases whose order does not depend on work done side by side.
const ORDERED_PHASES = [
  'run.begin', 'state.persisted', 'prompt.enter', 'sdk.enter', 'prep.done', 'harness.enter', 'harness.listen',
  'listen.ready', 'harness.start.before', 'harness.start', 'harness.start.after', 'harness.ready',
  'harness.ready.after', 'execution', 'backend.register', 'harness.send', 'turn.started',
];

test('in developer mode the page serves memory and turn context and logs the turn phases in order', async () => {
  const script = [
    { type: 'tool.invoke', payload: { requestId: 'mem-1', toolName: 'remember', arguments: { text: 'Prefers blue titles', scope: 'account' } } },
    { type: 'tool.invoke', payload: { requestId: 'ctx-1', toolName: 'kiv_hook_context', arguments: {} } },
  ];
  await withTurnPage(async ({ host, page, backend, user }) => {
    await page.evaluate(() => window.__kivDev.stores.workspace.getState().updateSettings({ developerMode: true, toolExecution: 'webview' }));
    const id = await startTurn(page, 'remember my style');
    await waitForIdle(page);
    assert.deepEqual(eventShape(await conversationEvents(page)).at(-1), 'task.completed');

    const results = Object.fromEntries(host.sidecarLines().filter((line) => line.type === 'tool.result').map((line) => [line.requestId, line.output]));
    assert.equal(results['mem-1'].ok, true, JSON.stringify(results['mem-1']));
    assert.match(results['ctx-1'].context, /^<kiv_turn_context>\n/);
    assert.match(results['ctx-1'].context, /\nSelection: \[\]\n/);
    const memory = await page.evaluate((accountId) => window.__kivDev.bridge.callCommand('list_account_memory', { accountId }), user.id);
    assert.match(JSON.stringify(memory), /Prefers blue titles|\.md/);
    const registrations = (await backend.requests()).filter((request) => request.path === `/api/sessions/${id}/turn`);
    assert.equal(registrations.length, 1);
    assert.deepEqual(JSON.parse(registrations[0].body).turnId !== undefined, true);

    const records = host.stderr
      .filter((line) => line.startsWith('KIV_PERF_TURN '))
      .map((line) => JSON.parse(line.slice('KIV_PERF_TURN '.length)));
    const phases = records
      .filter((record) => typeof record.sinceSendMs === 'number' || record.phase === 'execution')
      .map((record) => record.phase);
    const seen = phases.filter((phase) => ORDERED_PHASES.includes(phase));
    assert.deepEqual([...new Set(seen)].sort((a, b) => ORDERED_PHASES.indexOf(a) - ORDERED_PHASES.indexOf(b)), ORDERED_PHASES);
    const timed = records.filter((record) => ORDERED_PHASES.includes(record.phase) && typeof record.sinceSendMs === 'number');
    for (let index = 1; index < ORDERED_PHASES.length; index += 1) {
      const before = timed.find((record) => record.phase === ORDERED_PHASES[index - 1]);
      const after = timed.find((record) => record.phase === ORDERED_PHASES[index]);
      if (before && after) assert.ok(before.sinceSendMs <= after.sinceSendMs, `${before.phase} before ${after.phase}`);
    }
  }, { script });
});

test('a reload in a held turn re-attaches from the snapshot and the rest arrives once', async () => {
  await withTurnPage(async ({ host, page, user }) => {
    host.setScript([
      { type: 'tool.started', payload: { toolCallId: 'call-1', toolName: 'get_project' } },
      { type: 'tool.completed', payload: { toolCallId: 'call-1', output: { ok: true, summary: 'Read the project' } } },
      { type: 'assistant.message', payload: { messageId: 'm1', text: 'before the reload' } },
      { holdUntilFile: host.holdFile('release') },
      { type: 'assistant.message', payload: { messageId: 'm2', text: 'after the reload' } },
    ]);
    const id = await startTurn(page, 'keep going');
    await waitInPage(page, () => window.__kivDev.stores.workspace.getState().sessions[0].events.some((event) => event.type === 'conversation.message' && event.role === 'assistant' && event.text === 'before the reload'), undefined, 'the first part');
    // The stored conversation is what a reload reads back.
    await waitInNode(async () => {
      const stored = await page.evaluate(([conversationId, kivUserId]) =>
        window.__kivDev.bridge.callCommand('load_conversation', { id: conversationId, account: { kivUserId } }), [id, user.id]);
      return eventShape(stored.events).includes('assistant:before the reload');
    }, 'the stored first part');

    await page.reload();
    await page.locator('.kiv-live').waitFor({ timeout: 30000 });
    // The workspace reads its conversations back and re-attaches the running one.
    await waitInPage(page, (conversationId) => {
      const state = window.__kivDev?.stores.workspace.getState();
      return state?.hydrated && state.sessions.some((session) => session.id === conversationId && session.status === 'running');
    }, id, 'the re-attached conversation');
    host.release('release');
    const eventsOf = () => page.evaluate((conversationId) =>
      window.__kivDev.stores.workspace.getState().sessions.find((session) => session.id === conversationId).events, id);
    await waitInPage(page, (conversationId) => window.__kivDev.stores.workspace.getState().sessions.find((session) => session.id === conversationId).events.some((event) => event.type === 'task.completed'), id, 'the end of the turn');
    const shape = eventShape(await eventsOf());
    for (const item of ['user:keep going', 'tool.started', 'tool.completed', 'assistant:before the reload', 'assistant:after the reload', 'task.completed']) {
      assert.equal(shape.filter((entry) => entry === item).length, 1, `${item} once in ${JSON.stringify(shape)}`);
    }
    assert.ok(shape.indexOf('assistant:before the reload') < shape.indexOf('assistant:after the reload'));
    await waitInNode(async () => {
      const stored = await page.evaluate(([conversationId, kivUserId]) =>
        window.__kivDev.bridge.callCommand('load_conversation', { id: conversationId, account: { kivUserId } }), [id, user.id]);
      return JSON.stringify(eventShape(stored.events)) === JSON.stringify(shape);
    }, 'the stored turn, each part once');
  });
});
