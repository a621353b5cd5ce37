// Headless Chromium (the system's, never a downloaded one) with the page's bridge calls
// captured per page.
import { chromium } from 'playwright-core';

export async function launchBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run'],
  });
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

// Waits until the predicate over the captured calls holds; the bound is generous so a
// loaded machine does not fail a slow but correct page.
export async function waitFor(predicate, what, timeout = 30000) {
  const deadline = Date.now() + timeout;
  while (Date.now() < deadline) {
    const value = await predicate();
    if (value) return value;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error(`timed out waiting for ${what}`);
}

// The text or an attribute of the one element a locator matches, read at once: undefined
// unless exactly one matches. Playwright's own reads wait for a missing element longer than a
// poll's deadline, so a poll over an element that comes and goes reads it this way.
export async function soleText(locator) {
  const texts = await locator.allTextContents();
  return texts.length === 1 ? texts[0] : undefined;
}

export async function soleAttribute(locator, name) {
  const values = await locator.evaluateAll((nodes, attribute) => nodes.map((node) => node.getAttribute(attribute)), name);
  return values.length === 1 ? values[0] : undefined;
}

// The page's workspace has loaded its conversations (loading puts the stored composer back,
// so a test types only after it). Right after a reload the page may have no store yet.
export const waitHydrated = (page) =>
  waitFor(() => page.evaluate(() => window.__kivDev?.stores.workspace.getState().hydrated === true), 'the workspace to hydrate');

// Opens the page and waits for its mounted root.
export async function openPage(context, url, mode = 'live') {
  const page = await context.newPage();
  const invokes = captureInvokes(page);
  await page.goto(url);
  await page.locator(`[data-kiv-mode="${mode}"]`).waitFor({ timeout: 30000 });
  return { page, invokes };
}
