// The desktop hand-off seen from the tests: the fake Kiv-Server's start and poll routes,
// the recorded browser openings and the sign-in screen with the hand-off offered.
import { openPage, waitOnElement } from './browser.mjs';
import { pageUrlWith, SIGN_IN_SERVICE } from './signIn.mjs';

export const AUTHORIZATION_URL = `${SIGN_IN_SERVICE}/realms/brelo/protocol/openid-connect/auth?client_id=kiv-desktop&state=e2e`;
const later = () => new Date(Date.now() + 10 * 60 * 1000).toISOString();

export function startRoute(sessionId, authorizationUrl = AUTHORIZATION_URL, extra = {}) {
  return {
    method: 'POST',
    path: '/api/auth/desktop/brelo/start',
    body: { sessionId, authorizationUrl, expiresAt: later(), pollAfterMs: 250 },
    ...extra,
  };
}

export const pollPath = (sessionId) => `/api/auth/desktop/brelo/sessions/${sessionId}`;
export const openerCalls = async (host) => (await host.calls()).filter((call) => call.operation === 'plugin:opener|open_url');
export const requestsTo = async (backend, path) => (await backend.requests()).filter((request) => request.path === path);

export async function openSignInScreen(host, backend, browser) {
  const context = await browser.newContext({ locale: 'en-US' });
  const { page } = await openPage(context, pageUrlWith(host, backend));
  const button = page.locator('[data-kiv-signin="continue"]');
  await waitOnElement(button, (element) => !element.matches(':disabled') && element.textContent.includes('Continue with Brelo'), undefined, 'the offered hand-off');
  return { page, button };
}
