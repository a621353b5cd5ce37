// Agent turns through the real core: the page starts a turn as the composer's send does,
// the core starts the fake harness sidecar, and the turn's events reach the conversation
// in order; a cancel in a held turn ends it once and the next turn works.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { waitInNode, waitInPage } from './support/browser.mjs';
import { conversationEvents, eventShape, startTurn, turnHostForFile, waitForIdle } from './support/harnessTurns.mjs';

// The scenarios share one host and server, each signed in as an account of its own.
const withTurnPage = turnHostForFile();

test('a sent turn arrives in order and keeps equal messages and usage reports of the run', async () => {
  const script = [
    { type: 'session.updated', payload: { sdkSessionId: 'sdk-1' } },
    { type: 'assistant.message', payload: { text: 'same words' } },
    { type: 'assistant.message', payload: { text: 'same words' } },
    { type: 'usage', payload: { scope: 'call', inputTokens: 3, outputTokens: 1 } },
    { type: 'usage', payload: { scope: 'call', inputTokens: 3, outputTokens: 1 } },
  ];
  await withTurnPage(async ({ host, page, invokes, backend, user }) => {
    const id = await startTurn(page, 'make the title bigger');
    await waitForIdle(page);
    const events = await conversationEvents(page);
    assert.deepEqual(eventShape(events), [
      'user:make the title bigger',
      'assistant:same words',
      'assistant:same words',
      'usage.reported',
      'usage.reported',
      'task.completed',
      'usage.reported',
    ]);
    // The credits answer after the turn has no usage of its own: the last report comes again
    // with the balance.
    assert.equal(events[6].usage.balance, 100);
    const state = await page.evaluate(() => window.__kivDev.stores.workspace.getState().sessions[0]);
    assert.equal(state.sdkSessionId, 'sdk-1');
    assert.equal(state.status, 'done');
    // The conversation store holds the same events, in the same order.
    const stored = () => page.evaluate(([conversationId, userId]) =>
      window.__kivDev.bridge.callCommand('load_conversation', { id: conversationId, account: { kivUserId: userId } }), [id, user.id]);
    await waitInNode(async () => eventShape((await stored()).events).length === 7, 'the stored turn');
    const first = await stored();
    assert.deepEqual(eventShape(first.events), eventShape(events));

    const start = host.sidecarLines().find((line) => line.type === 'session.start');
    assert.equal(start.config.sessionId, id);
    assert.ok(Array.isArray(start.config.readRoots), 'the start carries the path roots');
    assert.deepEqual(start.config.budget, { maxUsd: 2 });
    assert.equal(start.config.sessionToken, 'access-email');
    // Tools run in the core (the default outside developer mode): the core registers the
    // billing turn, not the page.
    assert.equal(start.config.toolExecution, 'host');
    assert.equal((await backend.requests()).filter((request) => request.path === `/api/sessions/${id}/turn`).length, 0);

    // The second turn resumes the agent session: prepared before it starts.
    host.setScript([{ type: 'assistant.message', payload: { text: 'second answer' } }]);
    await startTurn(page, 'and the subtitle');
    await waitForIdle(page);
    assert.deepEqual(eventShape(await conversationEvents(page)).slice(7), ['user:and the subtitle', 'assistant:second answer', 'task.completed']);
    await waitInNode(async () => eventShape((await stored()).events).length === 10, 'the second stored turn');
    assert.ok((await stored()).revision > first.revision, 'the second turn raises the stored revision');
    const commands = invokes.map((call) => call.cmd);
    const prepare = commands.lastIndexOf('harness_prepare_turn');
    assert.ok(prepare > commands.indexOf('harness_send_turn'), 'the second turn is prepared');
    assert.ok(prepare < commands.lastIndexOf('harness_send_turn'));
    const lastStart = host.sidecarLines().filter((line) => line.type === 'session.start').at(-1);
    assert.equal(lastStart.config.resume, 'sdk-1');
  }, { script });
});

test('a cancel in a held turn ends it once and the next turn works', async () => {
  await withTurnPage(async ({ host, page, invokes }) => {
    host.setScript([
      { type: 'assistant.delta', payload: { messageId: 'm1', delta: 'thinking about it' } },
      { holdUntilFile: host.holdFile('never') },
    ]);
    await startTurn(page, 'a long job');
    await waitInNode(() => invokes.some((call) => call.cmd === 'harness_send_turn'), 'the send');
    await waitInPage(page, () => window.__kivDev.stores.workspace.getState().sessions[0].events.some((event) => event.type === 'conversation.message.delta'), undefined, 'the first delta');
    await page.evaluate(() => window.__kivDev.engine.cancelRun());
    await waitForIdle(page);
    await waitInNode(() => host.sidecarLines().some((line) => line.type === 'turn.cancel'), 'turn.cancel in the sidecar');
    assert.ok(invokes.some((call) => call.cmd === 'cancel_agent_run'));
    const failures = (await conversationEvents(page)).filter((event) => event.type === 'task.failed');
    assert.equal(failures.length, 1);
    assert.equal(failures[0].error.title, 'Task Cancelled');

    host.setScript([{ type: 'assistant.message', payload: { text: 'done now' } }]);
    await startTurn(page, 'try again');
    await waitForIdle(page);
    const shape = eventShape(await conversationEvents(page));
    assert.deepEqual(shape.slice(-3), ['user:try again', 'assistant:done now', 'task.completed']);
    assert.equal(shape.filter((item) => item === 'task.failed').length, 1);
  });
});
