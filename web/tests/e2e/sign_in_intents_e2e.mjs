// Hand-off intents through the sign-in screen: a registration and a password recovery are
// started with their own flags, the same backend refusal reads differently for a
// registration and a sign-in, and a registration that signs in opens the onboarding once.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { waitOnElement } from './support/browser.mjs';
import { startFakeKivServer } from './support/fakeKivServer.mjs';
import { AUTHORIZATION_URL, openSignInScreen, pollPath, requestsTo, startRoute } from './support/handoff.mjs';
import { withDevHost } from './support/session.mjs';
import { markOnboarded, profileRoute, readyRoute, sessionFor, TEST_USER } from './support/signIn.mjs';

test('registration and password recovery: the same refusal reads by intent, and a registration marks the onboarding', async () => {
  const refused = { status: 'unlinked', errorCode: 'brelo_registration_disabled' };
  const backend = await startFakeKivServer({
    routes: [
      readyRoute(),
      startRoute('hs-register', AUTHORIZATION_URL, { times: 1 }),
      startRoute('hs-recovery', AUTHORIZATION_URL, { times: 1 }),
      startRoute('hs-new'),
      { method: 'GET', path: pollPath('hs-register'), body: refused },
      { method: 'GET', path: pollPath('hs-recovery'), body: refused },
      { method: 'GET', path: pollPath('hs-new'), body: { status: 'completed', ticket: 'ticket-new' } },
      { method: 'POST', path: '/api/auth/desktop/brelo/exchange', body: sessionFor(TEST_USER, 'new') },
      profileRoute(TEST_USER),
    ],
  });
  try {
    await withDevHost(async ({ host, browser }) => {
      const { page } = await openSignInScreen(host, backend, browser);
      const error = page.locator('[data-kiv-signin="error"]');
      await page.locator('[data-kiv-signin="register"]').click();
      await error.waitFor();
      assert.equal(await error.textContent(), 'New accounts cannot be created right now.');
      await page.locator('[data-kiv-signin="recovery"]').click();
      await waitOnElement(error, (element) => element.textContent === 'This Brelo account is not linked to a Kiv account yet.', undefined, 'the login reading');
      const starts = (await requestsTo(backend, '/api/auth/desktop/brelo/start')).map((request) => JSON.parse(request.body));
      assert.equal(starts[0].intent, 'register');
      assert.equal(starts[0].passwordRecovery, undefined);
      assert.equal(starts[1].intent, undefined);
      assert.equal(starts[1].passwordRecovery, true);
      assert.equal(await page.evaluate(() => localStorage.getItem('kiv.desktop.onboarding.aeSetup.pending.v1')), null);

      // A user who has been through the onboarding sees it again only because of the
      // registration's marker, which the workspace reads once and removes.
      await markOnboarded(page);
      await page.locator('[data-kiv-signin="register"]').click();
      await page.locator('dialog[aria-labelledby="kiv-onboarding-title"]').waitFor({ timeout: 30000 });
      assert.equal(await page.evaluate(() => localStorage.getItem('kiv.desktop.onboarding.aeSetup.pending.v1')), null);
    });
  } finally {
    await backend.stop();
  }
});
