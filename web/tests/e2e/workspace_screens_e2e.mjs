// Screenshots of the workspace in both languages: three conversations, one with a title
// that changed on another device; and the row menu opened at the window's right edge.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openPage, waitForCount } from './support/browser.mjs';
import { startFakeKivServer } from './support/fakeKivServer.mjs';
import { withDevHost } from './support/session.mjs';
import { pageUrlWith, signIn, TEST_USER } from './support/signIn.mjs';
import { ACCOUNT, callCommand, conversationListRoute, serverConversation, storedConversation } from './support/workspace.mjs';

const screenshotDir = process.env.KIV_E2E_ARTIFACTS ?? join(tmpdir(), 'kiv-e2e-artifacts');

async function screenshot(page, name) {
  mkdirSync(screenshotDir, { recursive: true });
  const image = await page.screenshot({ path: join(screenshotDir, `${name}.png`) });
  assert.ok(image.length > 1000, `${name} screenshot`);
}

const minutesAgo = (minutes) => new Date(Date.now() - minutes * 60_000).toISOString();

async function storeFixtures(page) {
  await callCommand(page, 'initialize_conversation_store', { account: ACCOUNT });
  const fixtures = [
    storedConversation('c1', {
      title: 'Logo reveal', titleSource: 'manual', serverConversationId: 'b1', serverTitleVersion: 2,
      pendingTitle: { title: 'Logo reveal', expectedVersion: 2 }, updatedAt: minutesAgo(1),
    }),
    storedConversation('c2', { title: 'Lower third', status: 'warning', updatedAt: minutesAgo(2) }),
    storedConversation('c3', { title: 'Kinetic type', updatedAt: minutesAgo(3) }),
  ];
  for (const { events, ...meta } of fixtures) {
    await callCommand(page, 'save_conversation', { id: meta.id, account: ACCOUNT, revision: 0, meta, keep: 0, events });
  }
  await page.evaluate((user) => localStorage.setItem(`kiv.desktop.activeSessionId.user.${encodeURIComponent(user)}`, 'c1'), TEST_USER.id);
}

for (const locale of ['en', 'zh-CN']) {
  test(`the workspace with three conversations and a title conflict (${locale})`, async () => {
    const listed = [serverConversation('b1', { title: 'Logo reveal v2', titleSource: 'manual', titleVersion: 3, updatedAt: minutesAgo(1) })];
    const backend = await startFakeKivServer();
    try {
      await withDevHost(async ({ host, browser }) => {
        const context = await browser.newContext({ locale, viewport: { width: 1100, height: 700 } });
        const { page } = await openPage(context, pageUrlWith(host, backend));
        await storeFixtures(page);
        await signIn(page, backend, { routes: [conversationListRoute(listed)], onboarded: true });
        await page.locator('[data-banner="title-conflict"]').waitFor({ timeout: 20000 });
        await waitForCount(page.locator('.kiv-conversation-row'), 3, 'three rows');
        assert.match(await page.locator('[data-banner="title-conflict"]').textContent(), /Logo reveal v2/);
        await screenshot(page, `workspace-conflict-${locale}`);

        // A narrow window: the menu opened at the row's right end stays inside it.
        await page.setViewportSize({ width: 300, height: 400 });
        const row = page.locator('.kiv-conversation-row').nth(2);
        const box = await row.boundingBox();
        await row.click({ button: 'right', position: { x: box.width - 2, y: box.height - 2 } });
        const menu = page.locator('.kiv-context-menu');
        await menu.waitFor();
        const placed = await menu.boundingBox();
        assert.ok(placed.x >= 0 && placed.x + placed.width <= 300, JSON.stringify(placed));
        assert.ok(placed.y >= 0 && placed.y + placed.height <= 400, JSON.stringify(placed));
        await screenshot(page, `workspace-menu-${locale}`);
        await page.keyboard.press('Escape');
        await waitForCount(menu, 0, 'the menu to close');
      });
    } finally {
      await backend.stop();
    }
  });
}
