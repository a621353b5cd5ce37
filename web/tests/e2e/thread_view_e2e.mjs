// The thread end to end: a stored rich conversation drawn block by block (with a screenshot),
// agent text that runs nothing, loads nothing and shows no secret, chips and links that reach
// the opener, and a conversation the thread cannot draw.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { openPage, waitHydrated, waitInNode, waitInPage } from './support/browser.mjs';
import { startFakeKivServer } from './support/fakeKivServer.mjs';
import { withDevHost } from './support/session.mjs';
import { pageUrlWith, signIn } from './support/signIn.mjs';
import { ACCOUNT, callCommand, conversationListRoute, storedConversation } from './support/workspace.mjs';
import { photograph } from './support/workspaceDialogs.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const rich = JSON.parse(readFileSync(join(here, 'fixtures/threads/rich.json'), 'utf8'));
const SECRETS = ['sk-fixture-secret', 'fixture-token', 'fixture-client-secret', 'fixture-session-token'];
const IMAGE_ADDRESSES = ['images.example.com', '127.0.0.1:9', 'img/leak.png'];

async function store(page, id, title, events) {
  const { events: _none, ...meta } = storedConversation(id, { title });
  await callCommand(page, 'save_conversation', { id, account: ACCOUNT, revision: 0, meta, keep: 0, events });
}

async function withStoredThreads(conversations, run) {
  const backend = await startFakeKivServer();
  try {
    await withDevHost(async ({ host, browser }) => {
      const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
      const { page } = await openPage(context, pageUrlWith(host, backend));
      const requests = [];
      page.on('request', (request) => requests.push(request.url()));
      await signIn(page, backend, { routes: [conversationListRoute([])] });
      for (const [id, title, events] of conversations) await store(page, id, title, events);
      await page.reload();
      await waitHydrated(page);
      await run({ host, page, requests, context });
    });
  } finally {
    await backend.stop();
  }
}

// Shows a stored conversation the way the sidebar does.
const show = async (page, id) => {
  await waitInPage(page, (wanted) => window.__kivDev.stores.workspace.getState().sessions.some((item) => item.id === wanted), id, `the stored conversation ${id}`);
  await page.evaluate((wanted) => window.__kivDev.stores.workspace.getState().selectSession(wanted), id);
};

test('the rich thread draws every kind, safely, and its chips and links reach the opener', async () => {
  await withStoredThreads([[rich.id, 'Rich thread', rich.events]], async ({ host, page, requests, context }) => {
    await show(page, rich.id);
    const thread = page.locator('.kiv-thread');
    await thread.locator('.kiv-turn').nth(4).waitFor();
    await photograph(page, 'thread-rich');

    const answer = thread.locator('.kiv-assistant-final').first();
    assert.equal(await answer.locator('.kiv-table-frame td').first().textContent(), 'Title');
    assert.equal(await answer.locator('.kiv-code-counts').textContent(), '+2 −1');
    assert.equal(await answer.locator('.kiv-code-gutter span').count(), 5);
    assert.ok(await answer.locator('.kiv-path-chip').count() >= 2);
    assert.match(await answer.locator('.kiv-reference-chip').first().textContent(), /Main \/ Title/);
    assert.equal(await thread.locator('.kiv-tool-group-title').first().textContent(), 'Read 3 files');
    assert.deepEqual(await thread.locator('.kiv-turn').nth(1).locator('[data-kiv-action]').allTextContents(), ['Read back AE state', 'Retry']);
    assert.match(await answer.locator('.kiv-answer-credits').textContent(), /−1,234 Credits/);

    // Agent text is shown, never run, and nothing it names is loaded.
    assert.equal(await thread.locator('.kiv-prose img, .kiv-prose script').count(), 0);
    assert.match(await answer.textContent(), /<img src=x onerror="window.__kivPwned=1">/);
    const pagesBefore = context.pages().length;
    // The emptied link is marked disabled; press it anyway.
    await answer.locator('a', { hasText: 'run me' }).click({ force: true });
    assert.equal(await page.evaluate(() => window.__kivPwned ?? null), null);
    assert.equal(context.pages().length, pagesBefore);
    for (const address of IMAGE_ADDRESSES) assert.ok(!requests.some((url) => url.includes(address)), `no request to ${address}`);
    const text = await page.locator('body').textContent();
    for (const secret of SECRETS) assert.ok(!text.includes(secret), `no ${secret} on screen`);

    // A path chip reveals once; an https link opens once; the emptied link recorded nothing.
    await answer.locator('.kiv-path-chip').first().click();
    await answer.locator('a', { hasText: 'site' }).click();
    await waitInNode(async () => (await host.calls()).some((call) => call.operation === 'plugin:opener|open_url'), 'the opened link');
    const calls = await host.calls();
    const reveals = calls.filter((call) => call.operation === 'plugin:opener|reveal_item_in_dir');
    const opens = calls.filter((call) => call.operation === 'plugin:opener|open_url');
    assert.equal(reveals.length, 1);
    assert.equal(opens.length, 1);
    assert.match(JSON.stringify(opens[0]), /https:\/\/example\.com\/docs/);

    // A recovery button hands its label and the turn's prompt to the workspace's handler:
    // reading back puts the read-back prompt into the composer's draft.
    await thread.locator('.kiv-turn').nth(1).locator('[data-kiv-action]', { hasText: 'Read back AE state' }).click();
    await waitInPage(page, () => window.__kivDev.stores.workspace.getState().draft.startsWith('Read the current After Effects state'), undefined, 'the read-back prompt in the draft');
  });
});

test('a conversation the thread cannot draw shows the notice and one report; others still draw', async () => {
  const broken = [
    { type: 'conversation.message', role: 'user', text: 'hello', createdAt: '2026-03-02T09:00:00.000Z' },
    { type: 'conversation.message', role: 'assistant', text: { secret: 'do-not-log-this' }, createdAt: '2026-03-02T09:00:01.000Z' },
  ];
  const fine = [{ type: 'conversation.message', role: 'user', text: 'all good', createdAt: '2026-03-02T09:00:00.000Z' }];
  await withStoredThreads([['broken', 'Broken thread', broken], ['fine', 'Fine thread', fine]], async ({ host, page }) => {
    await show(page, 'broken');
    await page.locator('.kiv-thread-error', { hasText: 'This thread could not be displayed.' }).waitFor();
    assert.equal(await page.locator('.kiv-thread-error button').textContent(), 'Reload');
    const reports = () => host.stderr.filter((line) => line.includes('KIV_RENDERER_ERROR'));
    await waitInNode(async () => reports().length > 0, 'the renderer report');
    assert.equal(reports().length, 1);
    assert.match(reports()[0], /"source":"thread"/);
    assert.ok(!reports()[0].includes('do-not-log-this'));
    await show(page, 'fine');
    await page.locator('.kiv-thread .kiv-user-text', { hasText: 'all good' }).waitFor();
  });
});
