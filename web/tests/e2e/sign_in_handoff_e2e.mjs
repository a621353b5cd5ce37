// The desktop sign-in hand-off through the real core and the fake Kiv-Server: the browser
// opens exactly the authorization address, polls give "pending" then a ticket, the
// exchange is retried after a 503 with one exchange id, every call proves the verifier of
// the start's challenge, and the workspace opens. An unsafe authorization address opens
// nothing; Escape while waiting stops the polling.
import { createHash } from 'node:crypto';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { waitInNode, waitOnElement } from './support/browser.mjs';
import { AUTHORIZATION_URL, openerCalls, openSignInScreen, pollPath, requestsTo, startRoute } from './support/handoff.mjs';
import { devHostScenarios } from './support/session.mjs';
import { profileRoute, readyRoute, sessionFor, signOut, TEST_USER } from './support/signIn.mjs';

// One host and server for the file; each scenario scripts the server, opens a fresh browser
// context and sees only what happened since it began.
const withHandoff = devHostScenarios();

test('a hand-off with a retried exchange signs in', async () => {
  const session = sessionFor(TEST_USER, 'brelo');
  await withHandoff(
    [
      readyRoute(),
      startRoute('hs-1'),
      { method: 'GET', path: pollPath('hs-1'), body: { status: 'pending' }, times: 1 },
      { method: 'GET', path: pollPath('hs-1'), body: { status: 'authorized', ticket: 'ticket-1', pollAfterMs: 250 } },
      { method: 'POST', path: '/api/auth/desktop/brelo/exchange', status: 503, body: { error: { code: 'unavailable' } }, times: 1 },
      { method: 'POST', path: '/api/auth/desktop/brelo/exchange', body: session },
      profileRoute(TEST_USER),
    ],
    async ({ host, backend, browser }) => {
      const { page, button } = await openSignInScreen(host, backend, browser);
      await button.click();
      await page.locator('.kiv-live').waitFor({ timeout: 30000 });

      assert.deepEqual((await openerCalls(host)).map((call) => call.args), [{ url: AUTHORIZATION_URL }]);
      const [start] = await requestsTo(backend, '/api/auth/desktop/brelo/start');
      const startBody = JSON.parse(start.body);
      assert.equal(startBody.client, 'kiv-desktop-brelo');
      assert.equal(startBody.handoffChallengeMethod, 'S256');
      assert.equal(startBody.platform, 'linux');
      const polls = await requestsTo(backend, pollPath('hs-1'));
      assert.equal(polls.length, 2);
      const exchanges = await requestsTo(backend, '/api/auth/desktop/brelo/exchange');
      assert.equal(exchanges.length, 2);
      const ids = exchanges.map((request) => JSON.parse(request.body).exchangeRequestId);
      assert.equal(ids[0], ids[1]);
      assert.deepEqual(JSON.parse(exchanges[0].body), { sessionId: 'hs-1', ticket: 'ticket-1', exchangeRequestId: ids[0] });
      for (const request of [...polls, ...exchanges]) {
        const verifier = request.headers['x-kiv-handoff-verifier'];
        assert.equal(createHash('sha256').update(verifier, 'utf8').digest('base64url'), startBody.handoffChallenge);
        assert.equal(request.headers.authorization, undefined);
      }
      assert.equal((await page.evaluate(() => window.__kivDev.bridge.callCommand('load_kiv_session'))).session.accessToken, session.accessToken);
      await signOut(page);
    },
  );
});

test('an http authorization address fails without opening the browser', async () => {
  await withHandoff(
    [readyRoute(), startRoute('hs-1', AUTHORIZATION_URL.replace('https:', 'http:'))],
    async ({ host, backend, browser }) => {
      const { page, button } = await openSignInScreen(host, backend, browser);
      await button.click();
      const error = page.locator('[data-kiv-signin="error"]');
      await error.waitFor();
      assert.equal(await error.textContent(), 'Kiv-Server Brelo sign-in response is missing sessionId, authorizationUrl, or expiresAt.');
      assert.deepEqual(await openerCalls(host), []);
      assert.equal((await requestsTo(backend, pollPath('hs-1'))).length, 0);
      assert.ok(await button.isEnabled());
    },
  );
});

test('Escape while waiting stops the polling', async () => {
  await withHandoff(
    [
      readyRoute(),
      startRoute('hs-1', AUTHORIZATION_URL, { times: 1 }),
      startRoute('hs-2'),
      // The first poll is answered late, so it is still out when Escape is pressed.
      { method: 'GET', path: pollPath('hs-1'), body: { status: 'pending' }, delayMs: 4000 },
      { method: 'GET', path: pollPath('hs-2'), body: { status: 'pending' } },
    ],
    async ({ host, backend, browser }) => {
      const { page, button } = await openSignInScreen(host, backend, browser);
      await button.click();
      const notice = page.locator('[data-kiv-signin="notice"]');
      await notice.waitFor();
      assert.equal(await notice.textContent(), 'Brelo sign-in opened in your browser. Return to Kiv after completing the login.');
      await waitInNode(async () => (await requestsTo(backend, pollPath('hs-1'))).length === 1, 'the first poll');
      await page.keyboard.press('Escape');
      await notice.waitFor({ state: 'detached' });
      await waitOnElement(button, (element) => element.textContent.includes('Continue with Brelo'), undefined, 'the idle button');

      // A new attempt polls every 250 ms; while it makes twenty polls the late reply of the
      // cancelled attempt arrives, and that attempt asks for nothing more.
      await button.click();
      await waitInNode(async () => (await requestsTo(backend, pollPath('hs-2'))).length >= 20, 'polls of the new attempt', 30000);
      assert.equal((await requestsTo(backend, pollPath('hs-1'))).length, 1);
      assert.equal(await notice.textContent(), 'Waiting for you to finish signing in with Brelo…');
    },
  );
});
