// Headless Chromium (the system's, never a downloaded one) with the page's bridge calls
// captured per page.
import { after } from 'node:test';
import { chromium } from 'playwright-core';

// One Chromium for the whole file, started by the first scenario that asks and closed when
// the file's tests end; a browser that went away is started again for the next scenario.
let shared;

function sharedChromium() {
  shared ??= chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run'],
  }).catch((failure) => {
    shared = undefined;
    throw failure;
  });
  return shared;
}

after(async () => {
  const browser = await shared?.catch(() => undefined);
  shared = undefined;
  await browser?.close();
});

// A scenario's share of the file's Chromium: the browser contexts it opens (each a fresh
// profile: cookies, storage, cache) are closed by its `close`, and the browser runs on.
export async function launchBrowser() {
  let browser = await sharedChromium();
  if (!browser.isConnected()) {
    shared = undefined;
    browser = await sharedChromium();
  }
  const contexts = new Set();
  const lease = {
    async newContext(options) {
      const context = await browser.newContext(options);
      contexts.add(context);
      context.once('close', () => contexts.delete(context));
      return context;
    },
    // As Playwright's own: a page in a context of its own.
    async newPage(options) {
      return (await lease.newContext(options)).newPage();
    },
    contexts: () => [...contexts],
    isConnected: () => browser.isConnected(),
    version: () => browser.version(),
    async close() {
      await Promise.all([...contexts].map((context) => context.close().catch(() => {})));
    },
  };
  return lease;
}

// Every bridge call the page makes, as {cmd, args, window}, in order.
export function captureInvokes(page) {
  const invokes = [];
  page.on('request', (request) => {
    if (request.method() === 'POST' && new URL(request.url()).pathname === '/__kiv/invoke') {
      invokes.push(JSON.parse(request.postData() ?? '{}'));
    }
  });
  return invokes;
}

// The bound of every wait: generous, so a loaded machine does not fail a slow but correct page.
const WAIT_MS = 30000;

function waitFailure(what, failure) {
  const timedOut = failure?.name === 'TimeoutError';
  return new Error(timedOut ? `timed out waiting for ${what}` : `waiting for ${what} failed: ${failure?.message}`, { cause: failure });
}

// Waits inside the page until `predicate(arg)` (run in the page at every frame, so it sees
// the DOM and `window.__kivDev` as they change) answers a truthy value, and answers that
// value. The predicate must be a function that answers at once (no promise): the page's
// policy admits no `eval`, so a string expression, evaluated again at each frame, fails.
export async function waitInPage(page, predicate, arg, what, timeout = WAIT_MS) {
  let handle;
  try {
    handle = await page.waitForFunction(predicate, arg, { timeout });
  } catch (failure) {
    throw waitFailure(what, failure);
  }
  try {
    return await handle.jsonValue();
  } finally {
    await handle.dispose();
  }
}

// Waits inside the page until the one element `locator` matches (found again at each try)
// satisfies `predicate(element, arg)`.
export async function waitOnElement(locator, predicate, arg, what, timeout = WAIT_MS) {
  try {
    await locator.waitForFunction(predicate, arg, { timeout });
  } catch (failure) {
    throw waitFailure(what, failure);
  }
}

// The element is enabled as Playwright's `isEnabled` reads it: neither disabled itself (or
// by its field set) nor inside an element marked aria-disabled.
export const waitEnabled = (locator, what, timeout = WAIT_MS) =>
  waitOnElement(locator, (element) => !element.matches(':disabled') && !element.closest('[aria-disabled="true"]'), undefined, what, timeout);

// Waits until `locator` matches exactly `count` elements: the last of them is there and none
// after it.
export async function waitForCount(locator, count, what, timeout = WAIT_MS) {
  try {
    if (count > 0) await locator.nth(count - 1).waitFor({ state: 'attached', timeout });
    await locator.nth(count).waitFor({ state: 'detached', timeout });
  } catch (failure) {
    throw waitFailure(what, failure);
  }
}

// Waits for a condition that lives outside the page (the fake server's requests, the host's
// records, files, the core's stores read through a bridge command) and so cannot be checked
// in it: asks again every 50 ms until it holds, and answers its value.
export async function waitInNode(predicate, what, timeout = WAIT_MS) {
  const deadline = Date.now() + timeout;
  while (Date.now() < deadline) {
    const value = await predicate();
    if (value) return value;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error(`timed out waiting for ${what}`);
}

// The text of the one element a locator matches, read at once: undefined unless exactly one
// matches. Playwright's own reads wait for a missing element longer than a poll's deadline,
// so a loop that acts and then reads an element that comes and goes reads it this way.
export async function soleText(locator) {
  const texts = await locator.allTextContents();
  return texts.length === 1 ? texts[0] : undefined;
}

// Waits for the page's settled (workspace loaded and idle) or idle signal, up to the bound.
async function pageSignal(page, signal) {
  const waited = page.evaluate((which) => (which === 'settled' ? window.__kivDev.settled() : window.__kivIdle()), signal);
  // A page closed while waiting rejects after the bound has already failed the test.
  waited.catch(() => {});
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out waiting for the page to be ${signal}`)), WAIT_MS);
  });
  try {
    await Promise.race([waited, late]);
  } finally {
    clearTimeout(timer);
  }
}

// The page has loaded its workspace and has nothing in flight: no save, load or sync, no
// scheduled save or composer write. Checks that something did not happen come after it.
// Right after a reload the page may have no handle yet. A page whose clock the test holds
// runs none of its delayed saves, so there only the loading is waited for.
export async function waitSettled(page) {
  await waitInPage(page, () => window.__kivDev !== undefined, undefined, 'the page handle');
  if (await page.evaluate(() => '__pwClock' in window)) {
    await waitInPage(page, () => window.__kivDev.stores.workspace.getState().hydrated === true, undefined, 'the workspace to hydrate');
    return;
  }
  await pageSignal(page, 'settled');
}

// Any page of the development host, even one whose start failed, with nothing in flight.
export const waitIdle = (page) => pageSignal(page, 'idle');

// The page's workspace has loaded its conversations and settled (loading puts the stored
// composer back and the server's list may still replace conversations, so a test types or
// writes the store only after it).
export const waitHydrated = (page) => waitSettled(page);

// Opens the page and waits for its mounted root.
export async function openPage(context, url, mode = 'live') {
  const page = await context.newPage();
  const invokes = captureInvokes(page);
  await page.goto(url);
  await page.locator(`[data-kiv-mode="${mode}"]`).waitFor({ timeout: 30000 });
  return { page, invokes };
}
