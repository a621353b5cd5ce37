// A reused generated image in the thread: its tool row says so and offers a fresh image;
// the press reaches the backend's reuse rejection once, and a rejection the backend
// refuses brings the button back with the failure shown on the row.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, waitEnabled, waitSettled } from './support/browser.mjs';
import { startFakeKivServer } from './support/fakeKivServer.mjs';
import { withDevHost } from './support/session.mjs';
import { pageUrlWith, signIn } from './support/signIn.mjs';
import { en, fill } from './support/workspaceDialogs.mjs';

const REJECT = '/api/images/reuse/reject';
const rejections = async (backend) => (await backend.requests()).filter((r) => r.method === 'POST' && r.path === REJECT);

// Opens the first conversation holding a finished turn whose generate_image call reused a
// library image.
function showReusedImage(page) {
  return page.evaluate(() => {
    const at = (second) => new Date(Date.UTC(2026, 0, 1, 0, 0, second)).toISOString();
    const events = [
      { type: 'conversation.message', role: 'user', text: 'Make a logo', createdAt: at(0) },
      { type: 'tool.started', call: { id: 'g1', name: 'generate_image', displayName: '', arguments: { prompt: 'a fox' }, startedAt: at(1) } },
      { type: 'tool.completed', callId: 'g1', result: { summary: '', details: [], completedAt: at(2),
        output: { ok: true, path: '/tmp/fox.png', source: 'reused', reuse: { itemId: 'it-1', fit: 'close' }, creditsSaved: 8, clientJobId: 'run-1:g1' } } },
      { type: 'conversation.message', role: 'assistant', text: 'Here is the fox.', createdAt: at(3) },
    ];
    const store = window.__kivDev.stores.workspace;
    const { sessions } = store.getState();
    const id = sessions[0].id;
    store.setState({ activeSessionId: id, sessions: sessions.map((session) => (session.id === id ? { ...session, events } : session)) });
  });
}

test('a reused image row offers a fresh image; a refused rejection shows the failure and lets the user try again', async () => {
  const backend = await startFakeKivServer();
  try {
    await withDevHost(async ({ host, browser }) => {
      const context = await browser.newContext({ locale: 'en-US' });
      const { page } = await openPage(context, pageUrlWith(host, backend));
      const refused = { method: 'POST', path: REJECT, status: 503, body: { error: { code: 'unavailable', message: 'down' } } };
      await signIn(page, backend, { routes: [refused] });
      const notice = page.locator('.kiv-tool-row[data-kiv-tool="generate_image"] > .kiv-reuse-notice');
      // Signing in waited for the settled page: the workspace has loaded and merged the
      // server's list, so nothing replaces the turn shown now.
      assert.equal(await page.evaluate(() => window.__kivDev.stores.workspace.getState().hydratedAccountId), 'user-1');
      await showReusedImage(page);
      // The tool call may sit in a folded group.
      const group = page.locator('.kiv-tool-group-head');
      await page.locator('.kiv-tool-group-head, .kiv-tool-row[data-kiv-tool="generate_image"]').first().waitFor();
      if ((await group.count()) && (await group.getAttribute('aria-expanded')) !== 'true') await group.click();
      await notice.waitFor();
      await waitSettled(page);
      assert.equal(await notice.count(), 1);
      assert.match(await notice.textContent(), /^Reused · Saved 8 Credits/);
      assert.equal(await notice.getAttribute('title'), fill(en['thread.media.reuseFit'], { fit: 'close' }));

      const fresh = notice.getByRole('button', { name: en['thread.media.generateFresh'] });
      await fresh.click();
      await notice.getByText(en['thread.media.freshFailed']).waitFor();
      await waitEnabled(fresh, 'the fresh button back');
      const sent = await rejections(backend);
      assert.equal(sent.length, 1);
      assert.deepEqual(JSON.parse(sent[0].body), { itemId: 'it-1', clientJobId: 'run-1:g1' });
      await page.screenshot({ path: `${host.root}/reuse-row.png` });
    });
  } finally {
    await backend.stop();
  }
});
