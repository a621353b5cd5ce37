// A failure before the first render shows in the start-up placeholder and is reported to
// the core without its message.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { waitIdle, waitInNode, waitOnElement } from './support/browser.mjs';
import { withDevHost } from './support/session.mjs';

const SECRET = 'languages-secret-7f3a';

test('an error during start-up shows in red in the placeholder and one report line reaches stderr', async () => {
  await withDevHost(async ({ host, browser }) => {
    const context = await browser.newContext({ locale: 'en-US' });
    await context.addInitScript((secret) => {
      Object.defineProperty(Navigator.prototype, 'languages', {
        get() {
          throw new Error(`no languages: ${secret}`);
        },
      });
    }, SECRET);
    const page = await context.newPage();
    await page.goto(host.pageUrl());
    const status = page.locator('#kiv-boot-status');
    await waitOnElement(status, (element) => element.textContent.startsWith('Kiv could not start: '), undefined, 'the failure text');
    assert.equal(await status.textContent(), `Kiv could not start: no languages: ${SECRET}`);
    assert.equal(await status.evaluate((element) => getComputedStyle(element).color), 'rgb(255, 180, 171)');
    const reports = await waitInNode(() => {
      const lines = host.stderr.filter((line) => line.startsWith('KIV_RENDERER_ERROR '));
      return lines.length > 0 && lines;
    }, 'the report line');
    await waitIdle(page);
    assert.equal(host.stderr.filter((line) => line.startsWith('KIV_RENDERER_ERROR ')).length, 1);
    assert.ok(!reports[0].includes(SECRET), reports[0]);
    assert.deepEqual(
      { source: JSON.parse(reports[0].slice('KIV_RENDERER_ERROR '.length)).source, name: JSON.parse(reports[0].slice(19)).name },
      { source: 'unhandledrejection', name: 'Error' },
    );
  });
});
