// The sign-in screen's two waiting states, photographed: waiting for the browser (English)
// and a failed readiness check (Simplified Chinese). In both the main button is disabled;
// after the failed check the warning's detail stays on one line and the email form works.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openPage, waitEnabled, waitInNode, waitOnElement } from './support/browser.mjs';
import { pollPath, startRoute } from './support/handoff.mjs';
import { devHostScenarios } from './support/session.mjs';
import { pageUrlWith, readyRoute, signIn, signOut } from './support/signIn.mjs';

// The scenarios share one host (and fake server), each in a fresh browser context.
const withFileHost = devHostScenarios();

const zh = JSON.parse(readFileSync(new URL('../../src/texts/zh-CN.json', import.meta.url), 'utf8'));
const screenshotDir = process.env.KIV_E2E_ARTIFACTS ?? join(tmpdir(), 'kiv-e2e-artifacts');

async function photograph(page, name) {
  mkdirSync(screenshotDir, { recursive: true });
  const image = await page.screenshot({ path: join(screenshotDir, `${name}.png`) });
  assert.ok(image.length > 1000, `${name} screenshot`);
}

test('waiting for the browser, in English', async () => {
  await withFileHost(
    [
      readyRoute(),
      startRoute('hs-1'),
      { method: 'GET', path: pollPath('hs-1'), body: { status: 'pending' } },
    ],
    async ({ host, backend, browser }) => {
      const context = await browser.newContext({ locale: 'en-US', viewport: { width: 960, height: 640 } });
      const { page } = await openPage(context, pageUrlWith(host, backend));
      const button = page.locator('[data-kiv-signin="continue"]');
      await waitEnabled(button, 'the offered hand-off');
      await button.click();
      const notice = page.locator('[data-kiv-signin="notice"]');
      await waitOnElement(notice, (element) => element.textContent.startsWith('Waiting'), undefined, 'the waiting notice');
      assert.equal(await notice.textContent(), 'Waiting for you to finish signing in with Brelo…');
      assert.ok((await button.textContent()).endsWith('Waiting for Brelo…'));
      assert.ok(await button.isDisabled());
      assert.equal(await page.locator('[data-kiv-signin="cancel"]').count(), 1);
      await photograph(page, 'sign-in-waiting-en');

      // The close button ends the running hand-off and closes the window.
      await page.locator('.kiv-signin-close').click();
      await notice.waitFor({ state: 'detached' });
      await waitInNode(async () => (await host.calls()).some((call) => call.operation === 'plugin:window|close' && call.window === 'main'), 'the window close');
    },
  );
});

test('a failed readiness check, in Simplified Chinese', async () => {
  await withFileHost(
    [{ method: 'GET', path: '/ready', status: 503, body: { error: { code: 'maintenance', message: 'down for maintenance' } } }],
    async ({ host, backend, browser, session }) => {
      const context = await browser.newContext({ locale: 'zh-CN', viewport: { width: 960, height: 640 } });
      const { page } = await openPage(context, pageUrlWith(host, backend));
      const warning = page.locator('[data-kiv-signin="readiness"]');
      await warning.waitFor();
      const detail = warning.locator('.kiv-signin-detail');
      assert.match(await detail.textContent(), /backend returned 503/);
      const lines = await detail.evaluate((element) => element.getBoundingClientRect().height / parseFloat(getComputedStyle(element).lineHeight || '14'));
      assert.ok(await detail.evaluate((element) => getComputedStyle(element).whiteSpace === 'nowrap'));
      assert.ok(lines < 2, `detail spans ${lines} lines`);
      const button = page.locator('[data-kiv-signin="continue"]');
      assert.ok(await button.isDisabled());
      assert.equal(await page.locator('.kiv-signin-title').textContent(), zh['auth.title']);
      assert.equal(await warning.locator('p').textContent(), zh['auth.ready.serverUnavailable']);
      await page.locator('details.kiv-signin-password summary').click();
      await photograph(page, 'sign-in-readiness-failed-zh-CN');

      // The email form still signs in.
      await signIn(page, backend, { session, routes: [{ method: 'GET', path: '/ready', status: 503, body: {} }] });
      await signOut(page);
    },
  );
});
