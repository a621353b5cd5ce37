// The session both windows share: a sign-in in the main window reaches the Quick window,
// a sign-out in one of two main pages covers the other, and the stored refresh token is
// revoked once.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, waitInNode, waitInPage } from './support/browser.mjs';
import { startFakeKivServer } from './support/fakeKivServer.mjs';
import { withDevHost } from './support/session.mjs';
import { authState, nativeSession, pageUrlWith, readyRoute, signIn, TEST_USER } from './support/signIn.mjs';

test('sign-in and sign-out reach every window', async () => {
  const backend = await startFakeKivServer({ routes: [readyRoute()] });
  try {
    await withDevHost(async ({ host, browser }) => {
      const context = await browser.newContext({ locale: 'en-US' });
      const main = (await openPage(context, pageUrlWith(host, backend))).page;
      const quick = (await openPage(context, pageUrlWith(host, backend, 'mode=quick-kiv'), 'quick-kiv')).page;
      await waitInPage(quick, () => window.__kivDev.stores.auth.state.getState().status === 'signedOut', undefined, 'the Quick window signed out');
      // Window events stay in their page: the Quick page hears its own store change, the main
      // page its profile read.
      await quick.evaluate(() => {
        window.__authChanges = [];
        window.addEventListener('kiv-auth-changed', (event) => window.__authChanges.push(event.detail.status));
      });
      await main.evaluate(() => {
        window.__profiles = [];
        window.addEventListener('kiv-profile-updated', (event) => window.__profiles.push(event.detail.id));
      });

      const session = await signIn(main, backend, {
        routes: [{ method: 'POST', path: '/api/auth/logout', body: { ok: true } }],
      });
      await waitInPage(quick, () => window.__kivDev.stores.auth.state.getState().status === 'signedIn', undefined, 'the Quick window signed in');
      const shown = await authState(quick);
      assert.equal(shown.user.id, TEST_USER.id);
      assert.equal(shown.session.accessToken, session.accessToken);
      assert.deepEqual(await quick.evaluate(() => window.__authChanges), ['signedIn']);
      await waitInPage(main, () => window.__profiles.includes('user-1'), undefined, 'the profile event in main');
      assert.deepEqual(await quick.evaluate(() => window.__profiles ?? null), null);

      const second = (await openPage(context, pageUrlWith(host, backend))).page;
      await second.locator('.kiv-live').waitFor({ timeout: 20000 });
      await second.evaluate(() => window.__kivDev.stores.auth.signOut());
      await second.locator('.kiv-signin-dialog').waitFor();
      await main.locator('.kiv-signin-dialog').waitFor({ timeout: 20000 });
      assert.equal(await main.locator('.kiv-live').count(), 0);
      await waitInPage(quick, () => window.__kivDev.stores.auth.state.getState().status === 'signedOut', undefined, 'the Quick window signed out again');
      assert.equal((await nativeSession(main)).session, null);

      await waitInNode(async () => (await backend.requests()).some((request) => request.path === '/api/auth/logout'), 'the logout');
      const logouts = (await backend.requests()).filter((request) => request.path === '/api/auth/logout');
      assert.equal(logouts.length, 1);
      assert.deepEqual(JSON.parse(logouts[0].body), { refreshToken: session.refreshToken });
    });
  } finally {
    await backend.stop();
  }
});
