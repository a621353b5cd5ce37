// Two pages of one account share the native store: a stale conversation write keeps the
// other page's version and its own as a recovery copy; a stale workspace-state write is
// kept as a recovery copy until Retry saves. Closing the window stores a pending change
// before the window goes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, waitForCount, waitHydrated, waitInNode, waitInPage } from './support/browser.mjs';
import { startFakeKivServer } from './support/fakeKivServer.mjs';
import { withDevHost } from './support/session.mjs';
import { pageUrlWith, signIn } from './support/signIn.mjs';
import { conversationListRoute, rowTitles, storedConversations, workspaceState } from './support/workspace.mjs';

async function withWorkspace(run, { clock = false, offline = false } = {}) {
  const backend = await startFakeKivServer();
  try {
    await withDevHost(async ({ host, browser }) => {
      const context = await browser.newContext();
      if (clock) await context.clock.install();
      const url = pageUrlWith(host, backend);
      const { page, invokes } = await openPage(context, url);
      // Without the backend no server refresh saves the workspace in between.
      if (offline) await page.evaluate(() => localStorage.setItem('kiv.desktop.settings.v1', JSON.stringify({ backendEnabled: false })));
      await signIn(page, backend, { routes: [conversationListRoute([])], onboarded: true });
      await run({ host, context, url, page, invokes });
    });
  } finally {
    await backend.stop();
  }
}

async function renameFirstRow(page, title) {
  await page.locator('.kiv-conversation-row').first().locator('.kiv-conversation-select').dblclick();
  await page.locator('.kiv-rename-field').fill(title);
  await page.locator('.kiv-rename-field').press('Enter');
}

const settled = (page) => page.evaluate(() => window.__kivDev.stores.workspace.getState().whenSaved());

test('a stale write from another page keeps both versions and the workspace state survives as a recovery copy', async () => {
  await withWorkspace(async ({ context, url, page: first }) => {
    await renameFirstRow(first, 'Shared start');
    await waitInNode(async () => (await storedConversations(first)).some((item) => item.title === 'Shared start'), 'the first title');
    await settled(first);
    const id = (await workspaceState(first)).activeSessionId;

    const { page: second } = await openPage(context, url);
    await waitHydrated(second);
    await waitInPage(second, () => Array.from(document.querySelectorAll('.kiv-conversation-row .kiv-conversation-title'), (title) => title.textContent).includes('Shared start'), undefined, 'the other page to list it');
    await renameFirstRow(second, 'From the other page');
    await waitInNode(async () => (await storedConversations(second)).some((item) => item.title === 'From the other page'), 'the other title');
    await settled(second);

    // One rename, so exactly one workspace save meets the other page's newer state (a click
    // on a row would save the workspace again and clear the banner at once).
    await first.evaluate((target) => window.__kivDev.stores.workspace.getState().renameSession(target, 'From this page'), id);
    await waitForCount(first.locator('.kiv-conversation-row .kiv-conversation-title'), 2, 'the recovery copy beside it');
    assert.deepEqual(await rowTitles(first), ['From the other page', 'From this page (Recovery copy)']);
    const state = await workspaceState(first);
    const copy = state.sessions[1];
    assert.equal(state.sessions[0].id, id);
    assert.equal(state.activeSessionId, copy.id);
    assert.equal(await first.locator('.kiv-conversation-row').nth(1).getAttribute('data-current'), 'true');
    await settled(first);
    const stored = await storedConversations(first);
    assert.equal(stored.find((item) => item.id === id).title, 'From the other page');
    assert.equal(stored.find((item) => item.id === copy.id).title, 'From this page (Recovery copy)');

    // The other page saved the workspace state since this page last did.
    const banner = first.locator('[data-banner="workspace-unsaved"]');
    await banner.waitFor({ timeout: 15000 });
    assert.match(await banner.textContent(), /Workspace state has not been saved\./);
    assert.ok((await workspaceState(first)).recoveryCopies.length >= 1);
    await first.locator('[data-banner="recovery-copies"]').waitFor();
    await banner.getByRole('button', { name: 'Retry' }).click();
    await waitForCount(banner, 0, 'the banner to go');
    assert.equal((await workspaceState(first)).workspaceSaveError, null);
  }, { offline: true });
});

test('closing the window stores a pending change before the window goes', async () => {
  await withWorkspace(async ({ host, context, url, page, invokes }) => {
    await settled(page);
    await page.clock.pauseAt(Date.now() + 1000);
    await page.evaluate(() => {
      const store = window.__kivDev.stores.workspace;
      const state = store.getState();
      store.setState({
        sessions: state.sessions.map((item) => (item.id === state.activeSessionId ? { ...item, title: 'Kept on close', updatedAt: new Date().toISOString() } : item)),
      });
      state.saveWorkspaceSoon();
    });
    const savesBefore = invokes.filter((call) => call.cmd === 'save_conversation').length;
    await host.windowEvent('main', 'close-requested');
    await waitInNode(async () => (await host.calls()).some((call) => call.operation === 'plugin:window|destroy'), 'the window to be destroyed');
    assert.ok(invokes.filter((call) => call.cmd === 'save_conversation').length > savesBefore);
    assert.ok((await storedConversations(page)).some((item) => item.title === 'Kept on close'));

    const { page: next } = await openPage(context, url);
    await waitHydrated(next);
    await waitInPage(next, () => Array.from(document.querySelectorAll('.kiv-conversation-row .kiv-conversation-title'), (title) => title.textContent).includes('Kept on close'), undefined, 'the new page to show it');
  }, { clock: true });
});
