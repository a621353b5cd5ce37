// The workspace's chrome in both themes: the top bar's After Effects status button (a pill
// with a visible dot) and the sidebar's account button (initial beside the name), each
// checked in the page and saved as a PNG of the top bar and of the sidebar.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openPage, waitInPage, waitOnElement } from './support/browser.mjs';
import { startFakeKivServer } from './support/fakeKivServer.mjs';
import { withDevHost } from './support/session.mjs';
import { pageUrlWith, signIn } from './support/signIn.mjs';
import { conversationListRoute } from './support/workspace.mjs';

const PNG_SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
const artifacts = process.env.KIV_E2E_ARTIFACTS ?? join(tmpdir(), 'kiv-e2e-artifacts');

async function savePng(locator, name) {
  const image = await locator.screenshot();
  assert.ok(image.subarray(0, 8).equals(PNG_SIGNATURE), `${name} is a PNG`);
  mkdirSync(artifacts, { recursive: true });
  writeFileSync(join(artifacts, `${name}.png`), image);
}

const boxOf = (locator) => locator.evaluate((element) => {
  const box = element.getBoundingClientRect();
  const style = getComputedStyle(element);
  return { left: box.left, right: box.right, top: box.top, bottom: box.bottom, width: box.width, height: box.height, borderStyle: style.borderTopStyle, radius: parseFloat(style.borderTopLeftRadius), display: style.display };
});

for (const theme of ['dark', 'light']) {
  test(`the top bar and the sidebar have their look (${theme})`, async () => {
    const backend = await startFakeKivServer();
    try {
      await withDevHost(async ({ host, browser }) => {
        const context = await browser.newContext({ locale: 'en-US', colorScheme: theme, viewport: { width: 1100, height: 700 } });
        const { page } = await openPage(context, pageUrlWith(host, backend));
        await signIn(page, backend, { routes: [conversationListRoute([])] });
        await waitInPage(page, (dark) => document.documentElement.classList.contains('dark') === dark, theme === 'dark', `the ${theme} theme`);

        // The status button: a rounded pill without the browser's outset border, its dot 8 px.
        const status = page.locator('.kiv-ae-status');
        await waitOnElement(status, (element) => element.textContent.trim() !== '', undefined, 'the status text');
        const button = await boxOf(status);
        assert.equal(button.borderStyle, 'solid');
        assert.ok(button.radius >= button.height / 2 - 1, `a pill (${button.radius} of ${button.height})`);
        const dot = await boxOf(status.locator('.kiv-status-dot'));
        assert.deepEqual([dot.width, dot.height], [8, 8]);
        assert.ok(dot.left >= button.left && dot.right <= button.right, 'the dot inside the button');

        // The account button: no border, the initial beside the name on one line.
        const account = page.locator('.kiv-account-button');
        const accountBox = await boxOf(account);
        assert.equal(accountBox.borderStyle, 'none');
        const initial = await boxOf(account.locator('.kiv-account-initial'));
        const name = await boxOf(account.locator('.kiv-account-name'));
        // The letter is drawn from the element's attribute, so it stays out of the button's name.
        assert.equal(await account.locator('.kiv-account-initial').evaluate((element) => getComputedStyle(element, '::before').content), '"A"');
        assert.ok(initial.right <= name.left, 'the initial left of the name');
        assert.ok(name.top < initial.bottom && initial.top < name.bottom, 'the initial and the name on one line');

        await savePng(page.locator('.kiv-top-bar'), `workspace-top-bar-${theme}`);
        await savePng(page.locator('.kiv-sidebar'), `workspace-sidebar-${theme}`);
      });
    } finally {
      await backend.stop();
    }
  });
}
