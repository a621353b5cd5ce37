// The real core against the scripted loopback Kiv-Server: a 401 from the backend reaches
// the page as a KivBackendCommandError.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage } from './support/browser.mjs';
import { startFakeKivServer } from './support/fakeKivServer.mjs';
import { withDevHost } from './support/session.mjs';

test('a 401 from the backend makes backend_auth_me reject with a KivBackendCommandError', async () => {
  const backend = await startFakeKivServer({
    routes: [{ method: 'GET', path: '/api/auth/me', status: 401, body: { error: { code: 'unauthorized', message: 'Token expired' } } }],
  });
  try {
    await withDevHost(async ({ host, browser }) => {
      const context = await browser.newContext({ locale: 'en-US' });
      const { page } = await openPage(context, `${host.pageUrl()}&backend=${encodeURIComponent(backend.origin)}`);
      const failure = await page.evaluate(async () => {
        const { bridge } = window.__kivDev;
        const config = { baseUrl: window.__kivDev.backendUrl(), authorizationToken: 'expired-token', installationId: 'kiv-install-e2e', modelId: 'kiv-lite' };
        try {
          await bridge.callBackendCommand('backend_auth_me', { config });
          return null;
        } catch (error) {
          return { name: error.name, status: error.status, marker: error.marker, isError: error instanceof Error };
        }
      });
      assert.deepEqual(failure, { name: 'KivBackendCommandError', status: 401, marker: 'kiv_backend_command_error_v1', isError: true });
      // The sign-in screen's readiness check reaches the backend too; only the call above asks for the user.
      const requests = (await backend.requests()).filter((request) => request.path === '/api/auth/me');
      assert.equal(requests.length, 1);
      assert.equal(requests[0].headers.authorization, 'Bearer expired-token');
    });
  } finally {
    await backend.stop();
  }
});
