// Accessibility end to end: axe-core run inside the page in both themes, each screen
// photographed as it was checked. The library's source is evaluated through Playwright, so
// the page's content security policy stays as it is (it admits no injected script).
import { appendFileSync, mkdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { waitInPage } from './browser.mjs';

const AXE_SOURCE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

// The impacts that fail a screen.
const BLOCKING_IMPACTS = ['serious', 'critical'];

export const THEMES = ['light', 'dark'];

// Shows the page in a theme as the system's colour scheme does, once the page has taken it.
export async function showTheme(page, theme) {
  await page.emulateMedia({ colorScheme: theme });
  await waitInPage(page, (dark) => document.documentElement.classList.contains('dark') === dark, theme === 'dark', `the ${theme} theme`);
}

// Every animation and transition that ends has ended: a panel still fading in would be
// measured in its passing colours.
async function settleMotion(page) {
  await page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((animation) => animation.effect?.getComputedTiming().endTime !== Infinity)
        .map((animation) => animation.finished.catch(() => undefined)),
    ),
  );
}

// What axe-core finds of impact serious or critical on the page as it stands: one line per
// element, with the rule, the element's selector and what failed (for contrast: the ratio,
// both colours and the font size).
export async function blockingViolations(page) {
  await settleMotion(page);
  if (!(await page.evaluate(() => typeof window.axe?.run === 'function'))) await page.evaluate(AXE_SOURCE);
  return page.evaluate(async (impacts) => {
    const { violations } = await window.axe.run(document, { resultTypes: ['violations'] });
    return violations.flatMap((violation) =>
      violation.nodes
        .filter((node) => impacts.includes(node.impact ?? violation.impact))
        .map((node) => `${violation.id} ${node.target.join(' ')}: ${(node.failureSummary ?? violation.help).replace(/\s+/g, ' ').trim()}`),
    );
  }, BLOCKING_IMPACTS);
}

// Where the checked screens are photographed: KIV_A11Y_SHOTS when set (which also gets every
// line found, in axe.txt), else the test run's artifact folder.
function shotsFolder() {
  const folder = process.env.KIV_A11Y_SHOTS ?? join(process.env.KIV_E2E_ARTIFACTS ?? join(tmpdir(), 'kiv-e2e-artifacts'), 'accessibility');
  mkdirSync(folder, { recursive: true });
  return folder;
}

// Checks the screen the page shows in both themes, photographing each, and answers the
// blocking violations found as "<screen>-<theme> <line>". `prepare` runs after each theme
// change (to put back a state the change disturbed).
export async function checkScreen(page, screen, { prepare } = {}) {
  const found = [];
  const folder = shotsFolder();
  for (const theme of THEMES) {
    await showTheme(page, theme);
    if (prepare) await prepare();
    const lines = (await blockingViolations(page)).map((line) => `${screen}-${theme} ${line}`);
    await page.screenshot({ path: join(folder, `${screen}-${theme}.png`) });
    if (process.env.KIV_A11Y_SHOTS) appendFileSync(join(folder, 'axe.txt'), lines.map((line) => `${line}\n`).join(''));
    found.push(...lines);
  }
  return found;
}

// The element that holds the focus, described for an assertion: its tag, class and name.
export const focusedElement = (page) =>
  page.evaluate(() => {
    const element = document.activeElement;
    if (!element || element === document.body) return 'body';
    const name = element.getAttribute('aria-label') ?? element.textContent?.trim().slice(0, 40) ?? '';
    return `${element.tagName.toLowerCase()}.${[...element.classList].join('.')} "${name}"`;
  });
