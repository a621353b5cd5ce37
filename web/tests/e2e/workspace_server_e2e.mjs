// The workspace and Kiv-Server's conversations: an archive reaches the server (and is sent
// again after a failure), a title that changed on another device is a conflict the user
// settles, and a conversation exports to the file the save dialog names.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { waitForCount, waitInNode, waitInPage } from './support/browser.mjs';
import { signedInPagesForFile } from './support/session.mjs';
import { profileRoute } from './support/signIn.mjs';
import {
  accountOf, callCommand, conversationListRoute, rowTitles, serverConversation, storedConversation, storedConversations, workspaceState,
} from './support/workspace.mjs';

// The scenarios share one host and server, each signed in as an account of its own.
const withWorkspace = signedInPagesForFile();

const row = (page, id) => page.locator(`.kiv-conversation-row[data-conversation-id="${id}"]`);
const patches = async (backend, path) =>
  (await backend.requests()).filter((request) => request.method === 'PATCH' && request.path === path).map((request) => JSON.parse(request.body));
const archivedKey = (user) => `kiv.desktop.archivedSessions.v1.${user.id}`;
const archivedRecord = (page, user) => page.evaluate((key) => JSON.parse(localStorage.getItem(key) ?? 'null'), archivedKey(user));

async function menu(page, id, item) {
  await row(page, id).click({ button: 'right' });
  await page.getByRole('menuitem', { name: item }).click();
}

test('archiving a server conversation removes it here and archives it there, again after a failure', async () => {
  const listed = [serverConversation('b1', { title: 'Server one' })];
  const routes = [
    conversationListRoute(listed),
    { method: 'PATCH', path: '/api/conversations/b1', status: 503, body: { code: 'unavailable', message: 'try later' }, times: 1 },
    { method: 'PATCH', path: '/api/conversations/b1', body: { id: 'b1', status: 'archived' } },
  ];
  await withWorkspace(routes, async ({ page, backend, user }) => {
    await row(page, 'server:b1').waitFor({ timeout: 15000 });
    await waitInNode(async () => (await storedConversations(page, accountOf(user))).some((item) => item.id === 'server:b1'), 'the stored server conversation');
    await menu(page, 'server:b1', 'Archive');
    await waitForCount(row(page, 'server:b1'), 0, 'the row to go');
    await waitInNode(async () => !(await storedConversations(page, accountOf(user))).some((item) => item.id === 'server:b1'), 'the store to drop it');
    await waitInNode(async () => (await patches(backend, '/api/conversations/b1')).length === 1, 'the first archive request');
    assert.deepEqual((await patches(backend, '/api/conversations/b1'))[0], { status: 'archived' });
    await waitInPage(page, (key) => JSON.parse(localStorage.getItem(key) ?? 'null')?.conversations?.b1, archivedKey(user), 'the archived record');
    assert.equal((await archivedRecord(page, user)).conversations.b1.synced, false);
    assert.ok((await archivedRecord(page, user)).sessions['server:b1']);

    // The server now lists it as archived; the next refresh sends the archive again.
    await backend.setScript({ routes: [conversationListRoute([{ ...listed[0], status: 'archived' }]), profileRoute(user), routes[2]] });
    await page.evaluate(() => window.__kivDev.stores.workspace.getState().refreshServerConversations());
    await waitInPage(page, (key) => JSON.parse(localStorage.getItem(key)).conversations.b1?.synced === true, archivedKey(user), 'the archive to be synced');
    assert.equal((await patches(backend, '/api/conversations/b1')).length, 2);
    assert.deepEqual(await rowTitles(page), ['New conversation']);
  });
});

test('a title changed on another device is a conflict: keep mine, or use the other title', async () => {
  const b2 = serverConversation('b2', { title: 'Mine', titleSource: 'manual', titleVersion: 2 });
  const b3 = serverConversation('b3', { title: 'Ours', titleSource: 'manual', titleVersion: 2 });
  const otherB2 = { ...b2, title: 'Other', titleVersion: 3 };
  const otherB3 = { ...b3, title: 'Theirs', titleVersion: 3 };
  const conflict = (id) => ({ method: 'PATCH', path: `/api/conversations/${id}/title`, status: 409, body: { code: 'title_conflict', message: 'title changed' }, times: 1 });
  const accepted = { method: 'PATCH', path: '/api/conversations/b2/title', body: { id: 'b2', title: 'Mine again', titleVersion: 4 } };
  await withWorkspace([conversationListRoute([b2, b3])], async ({ page, backend, user }) => {
    await row(page, 'server:b2').waitFor({ timeout: 15000 });
    await row(page, 'server:b3').waitFor({ timeout: 15000 });
    // No timed refresh may slip in between: the page clock stands still from here.
    await page.clock.pauseAt(Date.now() + 1000);
    const rename = async (id, title) => {
      await row(page, id).locator('.kiv-conversation-select').click();
      await row(page, id).locator('.kiv-conversation-select').dblclick();
      await page.locator('.kiv-rename-field').fill(title);
      await page.locator('.kiv-rename-field').press('Enter');
      await page.locator('[data-banner="title-conflict"]').waitFor({ timeout: 15000 });
    };

    // Another device renamed b2 (version 3): this page's rename at version 2 is refused.
    await backend.setScript({ routes: [conversationListRoute([otherB2, b3]), conflict('b2'), accepted, profileRoute(user)] });
    await rename('server:b2', 'Mine again');
    assert.match(await page.locator('[data-banner="title-conflict"]').textContent(), /The title changed on another device: Other/);
    // Then b3 too.
    await backend.setScript({ routes: [conversationListRoute([otherB2, otherB3]), conflict('b3'), accepted, profileRoute(user)] });
    await rename('server:b3', 'Ours again');
    assert.match(await page.locator('[data-banner="title-conflict"]').textContent(), /The title changed on another device: Theirs/);
    await page.getByRole('button', { name: 'Use other title' }).click();
    await waitForCount(page.locator('[data-banner="title-conflict"]'), 0, 'the banner to go');
    const settledB3 = (await workspaceState(page)).sessions.find((item) => item.id === 'server:b3');
    assert.equal(settledB3.title, 'Theirs');
    assert.equal(settledB3.serverTitleVersion, 3);

    await row(page, 'server:b2').locator('.kiv-conversation-select').click();
    assert.match(await page.locator('[data-banner="title-conflict"]').textContent(), /Other/);
    await page.getByRole('button', { name: 'Keep my title' }).click();
    await waitInNode(async () => (await patches(backend, '/api/conversations/b2/title')).length === 2, 'the second title request');
    assert.deepEqual((await patches(backend, '/api/conversations/b2/title'))[1], { title: 'Mine again', source: 'manual', expectedVersion: 3 });
    await waitInPage(page, () => window.__kivDev.stores.workspace.getState().sessions.find((item) => item.id === 'server:b2').serverTitleVersion === 4, undefined, 'version 4');
    assert.equal(await page.locator('[data-banner^="title-"]').count(), 0);
    assert.equal((await patches(backend, '/api/conversations/b3/title')).length, 1);
  }, { clock: true });
});

test('a conversation exports to the chosen file with secrets masked, and the card reveals it', async () => {
  const events = [
    { type: 'conversation.message', role: 'user', text: 'Add a title', createdAt: '2026-01-01T00:00:00.000Z' },
    { type: 'tool.started', call: { id: 'c1', name: 'mcp__kiv-runtime__ae_create_text_layer', arguments: { text: 'Hi', apiKey: 'sk-live-123' } } },
    { type: 'tool.completed', callId: 'c1', result: { summary: 'Created', output: { token: 'tok-456' } } },
  ];
  const conversation = storedConversation('exp-1', { title: 'Export me', events });
  await withWorkspace([conversationListRoute([])], async ({ host, page }) => {
    await row(page, 'exp-1').waitFor({ timeout: 15000 });
    await menu(page, 'exp-1', 'Export conversation');
    await waitForCount(page.locator('.kiv-export-card'), 0, 'the cancelled card to go');
    const [shown] = await host.saveDialogRequests();
    assert.equal(shown.title, 'Export conversation');
    assert.match(shown.fileName, /Export-me-exp-1\.md$/);
    const target = join(host.home, 'export-me.md');
    await host.setSaveDialog(target);
    await menu(page, 'exp-1', 'Export conversation');
    await page.locator('.kiv-export-card[data-phase="done"]').waitFor({ timeout: 15000 });
    assert.match(await page.locator('.kiv-export-card').textContent(), /Conversation exported\./);
    assert.equal(await page.locator('.kiv-export-path').textContent(), target);
    const text = readFileSync(target, 'utf8');
    assert.match(text, /^# Export me\n\n- Session ID: exp-1\n/);
    assert.match(text, /## User\n\nAdd a title\n/);
    assert.match(text, /- Tool: Create Text Layer\n/);
    assert.match(text, /"apiKey": "••••"/);
    assert.match(text, /"token": "••••"/);
    assert.doesNotMatch(text, /sk-live-123|tok-456/);
    await page.getByRole('button', { name: 'Show in Finder' }).click();
    await waitInNode(async () => (await host.calls()).some((call) => call.operation === 'plugin:opener|reveal_item_in_dir'), 'the reveal');
    const reveal = (await host.calls()).find((call) => call.operation === 'plugin:opener|reveal_item_in_dir');
    assert.deepEqual(reveal.args, { paths: [target] });
  }, {
    beforeSignIn: async ({ page, user }) => {
      await callCommand(page, 'initialize_conversation_store', { account: accountOf(user) });
      const { events: stored, ...meta } = conversation;
      await callCommand(page, 'save_conversation', { id: 'exp-1', account: accountOf(user), revision: 0, meta, keep: 0, events: stored });
    },
  });
});
