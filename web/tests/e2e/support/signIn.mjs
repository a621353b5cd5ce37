// Signing in end to end: the fake Kiv-Server's replies for the sign-in screen (readiness,
// email login, profile) and the sign-in itself through the screen's email form. Later
// page tests sign in with `signIn` and add the routes their own screens need.
import { waitHydrated, waitIdle, waitInNode } from './browser.mjs';

export const TEST_USER = { id: 'user-1', email: 'ada@example.com', password: 'correct horse', nickname: 'Ada' };

// The user of a file's `n`th scenario when the scenarios share one host: the first is
// TEST_USER, each later one an account of its own, so the conversations, memory and
// settings the core keeps per account start empty for it.
export const scenarioUser = (n) => (n <= 1 ? TEST_USER : { ...TEST_USER, id: `user-${n}`, email: `ada-${n}@example.com` });

// The sign-in service origin of the page build; authorization addresses must lie on it.
export const SIGN_IN_SERVICE = 'https://id.brelo.app';

const iso = (ms) => new Date(ms).toISOString();

// The `n`th scenario's session: tokens of its own, since the core refuses a refresh token
// that an earlier sign-out retired.
export const scenarioSession = (user, n) => sessionFor(user, n <= 1 ? 'email' : `email-${n}`);

// A session of the user whose tokens are named after `name`.
export function sessionFor(user, name, { accessExpiresInMs = 60 * 60 * 1000 } = {}) {
  return {
    accessToken: `access-${name}`,
    accessTokenExpiresAt: iso(Date.now() + accessExpiresInMs),
    refreshToken: `refresh-${name}`,
    refreshTokenExpiresAt: iso(Date.now() + 30 * 24 * 60 * 60 * 1000),
    tokenType: 'Bearer',
    sessionId: `session-${name}`,
    user: { id: user.id, email: user.email, nickname: user.nickname },
  };
}

export function readyRoute(brelo = { enabled: true, configured: true, registrationAvailable: true }) {
  return { method: 'GET', path: '/ready', body: { status: 'ok', identity: { brelo } } };
}

export function profileRoute(user) {
  return { method: 'GET', path: '/api/profile', body: { id: user.id, email: user.email, nickname: user.nickname, status: 'active' } };
}

export function emailLoginRoute(session, extra = {}) {
  return { method: 'POST', path: '/api/auth/email/login', body: session, ...extra };
}

// The page's address with the fake Kiv-Server as its backend.
export function pageUrlWith(host, backend, query = '') {
  return host.pageUrl(`${query ? `${query}&` : ''}backend=${encodeURIComponent(backend.origin)}`);
}

export const nativeSession = (page) => page.evaluate(() => window.__kivDev.bridge.callCommand('load_kiv_session'));
export const authState = (page) => page.evaluate(() => window.__kivDev.stores.auth.state.getState());

// Fills and submits the folded email form of the sign-in screen.
export async function submitEmailForm(page, user) {
  const form = page.locator('details.kiv-signin-password');
  const email = form.locator('input[name="email"]');
  // The screen lays itself out again once its readiness check answers: unfold the form once
  // the page has nothing in flight, so the press lands where the fold is.
  await waitIdle(page);
  if (!(await form.evaluate((details) => details.open))) await form.locator('summary').click();
  await email.waitFor();
  await email.fill(user.email);
  await form.locator('input[name="password"]').fill(user.password);
  await form.locator('button[type="submit"]').click();
}

// The onboarding opens by itself for a user who has not been through it; this records that
// the user has.
export async function markOnboarded(page, user = TEST_USER) {
  const record = { phase: 'completed', flow: { version: 1, status: 'completed', lastStep: 'quickKiv', at: new Date().toISOString() } };
  await page.evaluate(([key, value]) => localStorage.setItem(key, value), [`kiv.desktop.onboarding.aeSetup.user.${encodeURIComponent(user.id)}`, JSON.stringify(record)]);
}

// Scripts the sign-in replies (after `routes`, which win), signs in through the form, and
// waits until the workspace shows, the native store holds the session and the workspace has
// loaded. Tests of other screens sign in as a user who has been through the onboarding
// (`onboarded: false` keeps it due).
export async function signIn(page, backend, { user = TEST_USER, session = sessionFor(user, 'email'), routes = [], onboarded = true } = {}) {
  await backend.setScript({ routes: [...routes, readyRoute(), emailLoginRoute(session), profileRoute(user)] });
  if (onboarded) await markOnboarded(page, user);
  await submitEmailForm(page, user);
  await page.locator('.kiv-live').waitFor({ timeout: 30000 });
  await waitInNode(async () => (await nativeSession(page))?.session?.accessToken === session.accessToken, 'the stored session', 20000);
  await waitHydrated(page);
  return session;
}

// Signs the page out as the account screen does: the core's shared session is cleared, so
// the next page on this host starts at the sign-in screen.
export async function signOut(page) {
  await page.evaluate(() => window.__kivDev.stores.auth.signOut());
  await waitInNode(async () => (await nativeSession(page))?.session == null, 'the cleared session', 20000);
}
