// Refreshing the shared session: with the page clocks moved on, two main pages whose token
// expires within five minutes make exactly one refresh request between them and both end
// with the new token; a refresh answered for another user changes nothing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, waitInNode, waitInPage } from './support/browser.mjs';
import { devHostScenarios } from './support/session.mjs';
import { nativeSession, pageUrlWith, profileRoute, readyRoute, sessionFor, signIn, signOut, TEST_USER } from './support/signIn.mjs';

// The scenarios share one host (and fake server), each in a fresh browser context.
const withFileHost = devHostScenarios();

const REFRESH_PATH = '/api/auth/session/refresh';
const refreshRoute = (body) => ({ method: 'POST', path: REFRESH_PATH, body });
const accessToken = (page) => page.evaluate(() => window.__kivDev.stores.auth.accessToken());
const refreshRequests = async (backend) => (await backend.requests()).filter((request) => request.path === REFRESH_PATH);

test('a token near expiry is refreshed once across two pages', async () => {
  await withFileHost(undefined, async ({ host, backend, browser }) => {
    const context = await browser.newContext({ locale: 'en-US' });
    // The pages' clocks stand still until the test moves them, however long the set-up takes.
    await context.clock.install({ time: Date.now() });
    await context.clock.pauseAt(Date.now() + 1000);
    const first = (await openPage(context, pageUrlWith(host, backend))).page;
    const session = sessionFor(TEST_USER, 'near', { accessExpiresInMs: 6 * 60 * 1000 });
    const renewed = sessionFor(TEST_USER, 'renewed');
    await signIn(first, backend, { session, routes: [refreshRoute(renewed)] });
    const second = (await openPage(context, pageUrlWith(host, backend))).page;
    await second.locator('.kiv-live').waitFor({ timeout: 20000 });
    assert.equal(await accessToken(second), session.accessToken);
    assert.equal((await refreshRequests(backend)).length, 0);

    await context.clock.fastForward('02:00');
    await waitInNode(async () => (await refreshRequests(backend)).length > 0, 'the refresh request', 20000);
    for (const page of [first, second]) {
      await waitInPage(page, (token) => window.__kivDev.stores.auth.accessToken() === token, renewed.accessToken, 'the new token in both pages', 20000);
    }
    const requests = await refreshRequests(backend);
    assert.equal(requests.length, 1);
    assert.equal(JSON.parse(requests[0].body).refreshToken, session.refreshToken);
    assert.equal((await nativeSession(first)).session.accessToken, renewed.accessToken);
    await signOut(first);
  });
});

test("a refresh answered with another user's session leaves everything as it was", async () => {
  await withFileHost(undefined, async ({ host, backend, browser }) => {
    const context = await browser.newContext({ locale: 'en-US' });
    const page = (await openPage(context, pageUrlWith(host, backend))).page;
    const other = { id: 'user-2', email: 'bob@example.com', nickname: 'Bob' };
    // The first scenario's sign-out retired its tokens: this one signs in with tokens of its own.
    await signIn(page, backend, { session: sessionFor(TEST_USER, 'second'), routes: [refreshRoute(sessionFor(other, 'other')), profileRoute(TEST_USER), readyRoute()] });
    const before = await nativeSession(page);

    const failure = await page.evaluate(() => window.__kivDev.stores.auth.refreshSession().then(() => null, (error) => String(error?.message ?? error)));
    assert.equal(failure, 'Kiv session has changed');
    assert.equal((await refreshRequests(backend)).length, 1);
    assert.deepEqual(await nativeSession(page), before);
    assert.equal(await page.evaluate(() => window.__kivDev.stores.auth.currentUser().id), TEST_USER.id);
    assert.equal(await page.locator('.kiv-live').count(), 1);
    await signOut(page);
  });
});
