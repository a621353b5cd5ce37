// The event bus between two pages: emitted and native events reach both windows; window
// events (a close request) reach only the window they are for.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, waitInNode, waitInPage } from './support/browser.mjs';
import { withDevHost } from './support/session.mjs';

const listen = (page, event) =>
  page.evaluate(async (name) => {
    window.__seen ??= [];
    await window.__kivDev.bridge.listenEvent(name, (record) => window.__seen.push(record));
  }, event);
const seen = (page) => page.evaluate(() => window.__seen ?? []);

test('two pages share the bus; a close request sent to main reaches only main', async () => {
  await withDevHost(async ({ host, browser }) => {
    const context = await browser.newContext({ locale: 'en-US' });
    const main = (await openPage(context, host.pageUrl())).page;
    const quick = (await openPage(context, host.pageUrl('mode=quick-kiv'), 'quick-kiv')).page;
    for (const page of [main, quick]) {
      await listen(page, 'kiv-quick-session-created');
      await listen(page, 'kiv-memory-changed');
      await listen(page, 'kiv://close-requested');
    }

    await quick.evaluate(() => window.__kivDev.bridge.emitEvent('kiv-quick-session-created', { sessionId: 's1' }));
    await main.evaluate(() =>
      window.__kivDev.bridge.callCommand('remember_account_memory', { accountId: 'user-1', text: 'Prefers 24 fps' }),
    );
    for (const page of [main, quick]) {
      await waitInPage(page, () => (window.__seen ?? []).length >= 2, undefined, 'both events');
      const events = await seen(page);
      assert.deepEqual(events.find((r) => r.event === 'kiv-quick-session-created'), {
        event: 'kiv-quick-session-created',
        payload: { sessionId: 's1' },
        windowLabel: 'quick-kiv',
      });
      assert.ok(events.some((r) => r.event === 'kiv-memory-changed'));
    }

    const sent = await host.windowEvent('main', 'close-requested');
    assert.deepEqual(sent.body, { ok: true, listened: true });
    // The live page's own close handler prepares and then destroys its window.
    await waitInNode(async () => (await host.calls()).some((call) => call.operation === 'plugin:window|destroy'), 'destroy');
    assert.deepEqual(
      (await host.calls()).filter((call) => call.operation === 'plugin:window|destroy').map((call) => call.window),
      ['main'],
    );
    await waitInPage(main, () => (window.__seen ?? []).some((r) => r.event === 'kiv://close-requested'), undefined, 'close request in main');
    assert.ok(!(await seen(quick)).some((r) => r.event === 'kiv://close-requested'));
  });
});
