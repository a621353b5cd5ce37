// The workspace keeps its conversations in the native store: a reload brings back the
// list, the titles, the order and the shown conversation; a store the core refuses leaves
// the page in read-only safety mode. (The import of an older page's conversations and the
// interrupted run are the persistence's own tests, beside it.)
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname } from 'node:path';
import { openPage, waitForCount, waitHydrated, waitInNode, waitSettled } from './support/browser.mjs';
import { startFakeKivServer } from './support/fakeKivServer.mjs';
import { withDevHost } from './support/session.mjs';
import { pageUrlWith, signIn } from './support/signIn.mjs';
import {
  conversationListRoute, conversationsSqlite, rowTitles, storedConversations, workspaceState,
} from './support/workspace.mjs';

async function withSignedInPage(run, { beforeSignIn } = {}) {
  const backend = await startFakeKivServer();
  try {
    await withDevHost(async ({ host, browser }) => {
      const context = await browser.newContext();
      const { page, invokes } = await openPage(context, pageUrlWith(host, backend));
      if (beforeSignIn) await beforeSignIn({ host, page });
      await signIn(page, backend, { routes: [conversationListRoute([])], onboarded: true });
      await run({ host, page, invokes, backend });
    });
  } finally {
    await backend.stop();
  }
}

const settled = (page) => page.evaluate(() => window.__kivDev.stores.workspace.getState().whenSaved());
const rows = (page) => page.locator('.kiv-conversation-row');

test('a reload brings back the rows, their order and titles, and the shown conversation', async () => {
  await withSignedInPage(async ({ page, invokes }) => {
    const create = page.locator('.kiv-sidebar-heading-row .kiv-icon-button');
    await create.click();
    await waitForCount(rows(page), 2, 'two rows');
    // A rename opened at once on a new conversation keeps its focus: the composer's late
    // focus for the new conversation does not take it away.
    await page.evaluate(async () => {
      document.querySelector('.kiv-sidebar-heading-row .kiv-icon-button').click();
      while (document.querySelectorAll('.kiv-conversation-row').length < 3) await new Promise(requestAnimationFrame);
      document.querySelector('.kiv-conversation-row .kiv-conversation-select').dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
    });
    // The composer's late focus for the new conversation is pending work: once the page has
    // settled, it has run.
    await waitSettled(page);
    assert.ok(await page.locator('.kiv-rename-field').evaluate((field) => field === document.activeElement), 'the rename field keeps the focus');
    await page.locator('.kiv-rename-field').fill('  Logo   reveal ');
    await page.locator('.kiv-rename-field').press('Enter');
    await rows(page).nth(2).locator('.kiv-conversation-select').click();
    await waitInNode(async () => (await storedConversations(page)).some((item) => item.title === 'Logo reveal'), 'the stored rename');
    await settled(page);
    const before = await workspaceState(page);
    const titles = await rowTitles(page);
    assert.equal(titles[0], 'Logo reveal');
    assert.equal(before.activeSessionId, before.sessions[2].id);

    const loadsBefore = invokes.length;
    await page.reload();
    await waitHydrated(page);
    await waitForCount(rows(page), 3, 'three rows after the reload');
    const after = await workspaceState(page);
    assert.deepEqual(await rowTitles(page), titles);
    assert.deepEqual(after.sessions.map((item) => item.id), before.sessions.map((item) => item.id));
    assert.equal(after.activeSessionId, before.activeSessionId);
    assert.equal(await rows(page).nth(2).getAttribute('data-current'), 'true');
    const loads = invokes.slice(loadsBefore).filter((call) => call.cmd === 'load_conversation').map((call) => call.args.id);
    assert.deepEqual(loads, [before.activeSessionId]);
  });
});

test('a conversation store the core refuses puts the page in read-only mode and nothing is saved', async () => {
  await withSignedInPage(
    async ({ page, invokes }) => {
      await page.locator('[data-banner="read-only"]').waitFor({ timeout: 15000 });
      assert.match(await page.locator('[data-banner="read-only"]').textContent(), /read-only safe mode/);
      assert.ok((await workspaceState(page)).workspacePersistenceError);
      const rowIds = () => rows(page).evaluateAll((found) => found.map((row) => row.dataset.conversationId));
      const shown = await rowIds();
      await page.locator('.kiv-sidebar-heading-row .kiv-icon-button').click();
      // The rename opens on the new row, found by its id (not by its place in the list), once
      // it is there and the page has settled.
      await rows(page).nth(shown.length).waitFor({ state: 'attached', timeout: 30000 });
      const created = (await rowIds()).find((id) => !shown.includes(id));
      await waitSettled(page);
      await page.locator(`.kiv-conversation-row[data-conversation-id="${created}"] .kiv-conversation-select`).dblclick();
      await page.locator('.kiv-rename-field').fill('Not stored');
      await page.locator('.kiv-rename-field').press('Enter');
      await settled(page);
      assert.deepEqual(invokes.filter((call) => call.cmd.startsWith('save_conversation')).map((call) => call.cmd), []);
    },
    {
      beforeSignIn: ({ host }) => {
        const file = conversationsSqlite(host);
        mkdirSync(dirname(file), { recursive: true });
        writeFileSync(file, 'this is not a database file, it is only text that stands where one should be\n'.repeat(64));
      },
    },
  );
});
