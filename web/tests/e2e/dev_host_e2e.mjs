// End to end: headless Chromium loads the page from a real kiv_dev_host, the page calls a
// command through the HTTP bridge and shows the answer, with no policy violation.
//   KIV_DEV_HOST_BIN=<path to kiv_dev_host> node tests/e2e/dev_host_e2e.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

function isolatedEnv(root) {
  const home = join(root, 'home');
  const env = {
    ...process.env,
    HOME: home,
    USERPROFILE: home,
    APPDATA: join(home, 'AppData/Roaming'),
    XDG_DATA_HOME: join(home, '.local/share'),
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_STATE_HOME: join(home, '.local/state'),
    // Never reach the developer's real keyring.
    DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/kiv-test-bus',
  };
  for (const key of ['HOME', 'APPDATA', 'XDG_DATA_HOME', 'XDG_CONFIG_HOME', 'XDG_CACHE_HOME', 'XDG_STATE_HOME']) {
    mkdirSync(env[key], { recursive: true });
  }
  return env;
}

async function startDevHost(env) {
  const child = spawn(process.env.KIV_DEV_HOST_BIN, [], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout });
  const [first] = await Promise.race([
    new Promise((resolve) => lines.once('line', (line) => resolve([line]))),
    new Promise((_, reject) => setTimeout(() => reject(new Error('kiv_dev_host printed nothing')), 15000)),
  ]);
  const [tag, origin, token] = first.split(' ');
  assert.equal(tag, 'KIV_DEV_HOST');
  return { child, origin, token };
}

test('the page boots through the dev host under its policy', async () => {
  assert.ok(process.env.KIV_DEV_HOST_BIN, 'KIV_DEV_HOST_BIN must name the kiv_dev_host program');
  const root = mkdtempSync(join(tmpdir(), 'kiv-e2e-'));
  const host = await startDevHost(isolatedEnv(root));
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run'],
  });
  try {
    const context = await browser.newContext({ locale: 'en-US' });
    const page = await context.newPage();
    const policyMessages = [];
    page.on('console', (message) => {
      if (/Content Security Policy/i.test(message.text())) policyMessages.push(message.text());
    });
    await page.addInitScript(() => {
      window.__violations = [];
      document.addEventListener('securitypolicyviolation', (event) => window.__violations.push(event.violatedDirective));
    });

    const response = await page.goto(`${host.origin}/?token=${host.token}`);
    assert.match(response.headers()['content-security-policy'], /script-src 'self' 'sha256-/);
    await page.locator('[data-kiv-mode="live"]').waitFor({ timeout: 15000 });
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
    assert.ok(await page.evaluate(() => document.fonts.check('13px Geist')));
    assert.deepEqual(await page.evaluate(() => window.__violations), []);
    assert.deepEqual(policyMessages, []);

    const wrongToken = await page.evaluate(async () => {
      const res = await fetch('/__kiv/invoke', {
        method: 'POST',
        headers: { Authorization: 'Bearer wrong', 'Content-Type': 'application/json' },
        body: JSON.stringify({ cmd: 'set_ui_locale', args: { locale: 'zh' } }),
      });
      return res.status;
    });
    assert.equal(wrongToken, 401);
  } finally {
    await browser.close();
    host.child.kill('SIGTERM');
    await new Promise((resolve) => host.child.once('exit', resolve));
    rmSync(root, { recursive: true, force: true });
  }
});
