// `make run` on a fresh machine: the launcher it calls, started the same way with nothing
// configured but with the development host as its program. The page opens signed in to the
// stand-in Kiv-Server; "Make the title red", typed into the composer twice, runs the
// scripted model's calls through the shipped harness script and runtime, the thread shows
// the tool cards and the emulated After Effects project's title turns red. Signed out, the
// user signs in again with any address; stopping the launcher ends every stand-in it started.
// A configured server and a running After Effects are used instead of stand-ins.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, openPage, waitForCount, waitInNode, waitInPage, waitSettled } from './support/browser.mjs';
import { startAfterEffectsStandIn } from './support/afterEffectsProcess.mjs';
import { isolatedEnv } from './support/devHost.mjs';
import { startFakeKivServer } from './support/fakeKivServer.mjs';
import { jsonLines, screenshot, waitForIdle } from './support/harnessTurns.mjs';
import { bannerOf, stopPeer } from './support/peerProcess.mjs';
import { nativeSession, signOut, submitEmailForm } from './support/signIn.mjs';

const repository = fileURLToPath(new URL('../../..', import.meta.url));

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

// The launcher as the Makefile starts it, in a temporary home whose environment names no
// Kiv-Server and whose process list shows no After Effects.
async function startLauncher(root, extra = {}) {
  const env = { ...isolatedEnv(root), ...extra };
  const standIns = join(root, 'stand-in');
  const child = spawn(process.execPath, [join(repository, 'scripts/run-local.mjs'), '--program', process.env.KIV_DEV_HOST_BIN,
    '--server-program', process.env.KIV_FAKE_SERVER_BIN, '--stand-in-dir', standIns], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const stderr = [];
  child.stderr.setEncoding('utf8').on('data', (text) => stderr.push(text));
  const [tag, origin, token] = (await bannerOf(child, 'the launcher')).split(' ');
  assert.equal(tag, 'KIV_DEV_HOST');
  return { child, origin, token, standIns, stderr: () => stderr.join('') };
}

// Types the request into the composer and sends it, as a user does, and waits until the
// turn it started (the conversation's `n`th) has ended and the page has settled.
async function sendAndSettle(page, text, n) {
  await page.locator('.kiv-composer-input').click();
  await page.keyboard.type(text);
  await page.keyboard.press('Enter');
  await waitInPage(page, (count) => window.__kivDev.stores.workspace.getState().sessions.flatMap((session) => session.events)
    .filter((event) => event.type === 'conversation.message' && event.role === 'user').length === count, n, `turn ${n} to start`);
  await waitForIdle(page, `turn ${n} to end`, 90000);
  await waitSettled(page);
}

test('with nothing configured the page opens signed in to the stand-ins, and "Make the title red" turns the emulated title red', async () => {
  const root = mkdtempSync(join(tmpdir(), 'kiv-e2e-run-local-'));
  let launcher;
  let browser;
  try {
    launcher = await startLauncher(root);
    assert.match(launcher.stderr(), /stand-in Kiv-Server at http:\/\/127\.0\.0\.1:\d+ .*After Effects emulator/);
    browser = await launchBrowser();
    const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1280, height: 860 } });
    // The address names no backend: the host sends the page to the one it was started with.
    const { page } = await openPage(context, `${launcher.origin}/?token=${launcher.token}`);
    await page.locator('.kiv-live').waitFor({ timeout: 30000 });
    assert.equal((await nativeSession(page))?.session?.user?.email, 'you@stand-in.kiv');
    await waitSettled(page);
    // A new account's first start shows the onboarding; the user closes it.
    const onboarding = page.locator('dialog[aria-labelledby="kiv-onboarding-title"]');
    await onboarding.waitFor();
    await page.keyboard.press('Escape');
    await onboarding.waitFor({ state: 'detached' });

    const runTool = (toolName, args) => page.evaluate(([name, values]) =>
      window.__kivDev.bridge.callCommand('execute_mcp_agent_tool', { request: { toolName: name, arguments: values, timeoutSeconds: 20 } }), [toolName, args]);
    const titleFill = async () => {
      const answer = await runTool('get_layer_property_tree', { compName: 'Main', layerId: 101, includeValues: true });
      return answer?.result?.data?.tree?.find((group) => group.name === 'Text')?.children?.[0]?.value?.fillColor;
    };
    await waitInNode(() => titleFill().then((fill) => fill !== undefined, () => false), 'the emulated project', 60000);
    assert.deepEqual(await titleFill(), [1, 1, 1]);

    const thread = page.locator('.kiv-thread');
    for (const attempt of [1, 2]) {
      await sendAndSettle(page, 'Make the title red', attempt);
      const groups = thread.locator('.kiv-tool-group');
      await waitInPage(page, (count) => {
        const shown = document.querySelectorAll('.kiv-thread .kiv-tool-group');
        return shown.length === count && shown[count - 1].getAttribute('data-kiv-state') === 'done';
      }, attempt, `the finished tool group of turn ${attempt}`);
      const group = groups.last();
      if ((await group.locator('.kiv-tool-group-head').getAttribute('aria-expanded')) !== 'true') await group.locator('.kiv-tool-group-head').click();
      const labels = await group.locator('.kiv-tool-row .kiv-tool-label').allTextContents();
      assert.ok(labels.some((label) => /text style/i.test(label)), labels.join(' | '));
      await waitForCount(thread.getByText('The title is red now', { exact: false }), attempt, `the answer of turn ${attempt}`);
      assert.deepEqual(await titleFill(), [1, 0, 0]);
    }
    await screenshot(page, 'run-local-title-red.png');
    // Each turn's change reached the emulator through the panel, once.
    const changes = jsonLines(join(launcher.standIns, 'after-effects/record.jsonl')).filter((line) => line.event === 'dispatch' && line.tool === 'set_text_style');
    assert.equal(changes.length, 2);

    // Any other request gets the stand-in model's word on what it can do, not a failure.
    await sendAndSettle(page, 'Animate the logo', 3);
    await thread.getByText('This is the local stand-in model', { exact: false }).waitFor();
    assert.equal(await thread.locator('.kiv-tool-group').count(), 2);

    // Signed out, the user signs in again through the screen's email form, with any address.
    await signOut(page);
    await submitEmailForm(page, { email: 'someone@example.com', password: 'any password' });
    await page.locator('.kiv-live').waitFor({ timeout: 30000 });
    await waitInNode(async () => (await nativeSession(page))?.session?.accessToken === 'stand-in-access-1', 'the new stand-in session');

    const emulator = jsonLines(join(launcher.standIns, 'after-effects/record.jsonl')).find((line) => line.event === 'start').pid;
    await stopPeer(launcher.child);
    assert.equal(alive(emulator), false, 'the emulator ended with the launcher');
    const server = launcher.stderr().match(/Kiv-Server at (\S+)/)[1];
    await assert.rejects(fetch(`${server}/ready`), 'the stand-in Kiv-Server ended with the launcher');
  } finally {
    await browser?.close();
    if (launcher) await stopPeer(launcher.child);
    rmSync(root, { recursive: true, force: true });
  }
});

test('a configured Kiv-Server and a running After Effects are used as they are: the launcher starts no stand-in', async () => {
  const root = mkdtempSync(join(tmpdir(), 'kiv-e2e-run-local-'));
  const afterEffects = startAfterEffectsStandIn(root);
  const backend = await startFakeKivServer();
  let launcher;
  try {
    launcher = await startLauncher(root, { ...afterEffects.env, KIV_SERVER_URL: `${backend.origin}/` });
    const page = await fetch(`${launcher.origin}/?token=${launcher.token}`, { redirect: 'manual' });
    assert.equal(page.status, 303);
    assert.equal(new URL(page.headers.get('location'), launcher.origin).searchParams.get('backend'), backend.origin);
    await stopPeer(launcher.child);
    assert.doesNotMatch(launcher.stderr(), /stand-in|emulator/);
    assert.equal(existsSync(join(launcher.standIns, 'after-effects')), false);
    assert.equal(existsSync(join(launcher.standIns, 'home')), false);
  } finally {
    if (launcher) await stopPeer(launcher.child);
    await backend.stop();
    afterEffects.stop();
    rmSync(root, { recursive: true, force: true });
  }
});
