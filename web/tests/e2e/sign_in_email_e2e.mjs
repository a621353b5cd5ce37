// Email sign-in through the sign-in screen against the real core and the fake Kiv-Server:
// the screen covers the workspace, a refused login shows its text, a sign-in opens the
// workspace, a reload restores it from the native store without a new login, and no
// token ever lands in local storage.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, waitInNode, waitInPage } from './support/browser.mjs';
import { startFakeKivServer } from './support/fakeKivServer.mjs';
import { withDevHost } from './support/session.mjs';
import { emailLoginRoute, pageUrlWith, readyRoute, signIn, submitEmailForm, TEST_USER } from './support/signIn.mjs';

const storedValues = (page) =>
  page.evaluate(() => Object.keys(localStorage).map((key) => `${key}=${localStorage.getItem(key)}`));

test('email sign-in opens the gate, survives a reload and keeps no token in local storage', async () => {
  const backend = await startFakeKivServer({
    routes: [
      readyRoute(),
      emailLoginRoute({ error: { code: 'invalid_credentials', message: 'Wrong password' } }, { status: 401 }),
    ],
  });
  try {
    await withDevHost(async ({ host, browser }) => {
      const context = await browser.newContext({ locale: 'en-US' });
      const { page } = await openPage(context, pageUrlWith(host, backend));
      await page.locator('.kiv-signin-dialog').waitFor();
      assert.equal(await page.locator('.kiv-live').count(), 0);
      assert.equal(await page.locator('.kiv-signin-title').textContent(), 'Sign in to Kiv');
      // A press on the dialog drags the window; one on a control of the dialog does not.
      await page.locator('.kiv-signin-title').click();
      await page.locator('details.kiv-signin-password summary').click();
      await waitInNode(async () => (await host.calls()).some((call) => call.operation === 'plugin:window|start_dragging'), 'the drag');
      await page.locator('details.kiv-signin-password summary').click();
      assert.equal((await host.calls()).filter((call) => call.operation === 'plugin:window|start_dragging').length, 1);

      await submitEmailForm(page, TEST_USER);
      const error = page.locator('[data-kiv-signin="error"]');
      await error.waitFor();
      assert.equal(await error.textContent(), 'Sign-in failed. Check your account details and try again.');
      assert.equal(await page.locator('.kiv-live').count(), 0);

      const session = await signIn(page, backend);
      const logins = (await backend.requests()).filter((request) => request.path === '/api/auth/email/login');
      assert.equal(logins.length, 2);
      assert.deepEqual(JSON.parse(logins[1].body), {
        email: TEST_USER.email,
        password: TEST_USER.password,
        installationId: JSON.parse(logins[1].body).installationId,
      });
      assert.match(JSON.parse(logins[1].body).installationId, /^kiv-install-/);
      assert.equal(logins[1].headers.authorization, undefined);
      // The profile read completes the user the store shows.
      await waitInPage(page, () => window.__kivDev.stores.auth.currentUser()?.status === 'active', undefined, 'the profile read');

      await page.reload();
      await page.locator('.kiv-live').waitFor({ timeout: 20000 });
      assert.equal(await page.evaluate(() => window.__kivDev.stores.auth.accessToken()), session.accessToken);
      const loginsAfter = (await backend.requests()).filter((request) => request.path === '/api/auth/email/login');
      assert.equal(loginsAfter.length, 2);

      for (const value of await storedValues(page)) {
        assert.ok(!value.includes(session.accessToken) && !value.includes(session.refreshToken), value);
      }
    });
  } finally {
    await backend.stop();
  }
});
