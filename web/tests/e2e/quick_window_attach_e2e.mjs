// Attaching a file in the Quick window end to end: the chosen image is imported and
// uploaded, the count chip shows it, and the Quick task sends it with the prompt.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, openPage, waitInPage } from './support/browser.mjs';
import { startFakeKivServer } from './support/fakeKivServer.mjs';
import { screenshot, startHarnessHost, turnRoutes } from './support/harnessTurns.mjs';
import { openQuickWindow, submitQuickTask } from './support/quickWindow.mjs';
import { emailLoginRoute, pageUrlWith, profileRoute, readyRoute, sessionFor, signIn, TEST_USER } from './support/signIn.mjs';

test('an image chosen in the Quick window is counted and goes out with its task', async () => {
  const files = mkdtempSync(join(tmpdir(), 'kiv-e2e-quick-attach-'));
  const backend = await startFakeKivServer();
  // A host or browser that cannot start still lets the other peers stop, so the file ends.
  let host;
  let browser;
  try {
    host = await startHarnessHost();
    browser = await launchBrowser();
    const png = join(files, 'look.png');
    writeFileSync(png, execFileSync('convert', ['-size', '64x32', 'gradient:red-blue', 'png:-']));
    host.setScript([{ type: 'assistant.message', payload: { messageId: 'm1', text: 'Matched the look' } }]);
    const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1200, height: 760 } });
    const main = await openPage(context, pageUrlWith(host, backend));
    await signIn(main.page, backend, { routes: turnRoutes() });
    // The same replies, now with the attachment upload routes.
    await backend.setScript({
      routes: [...turnRoutes(), readyRoute(), emailLoginRoute(sessionFor(TEST_USER, 'email')), profileRoute(TEST_USER)],
      attachments: {},
    });

    const quick = await openQuickWindow(context, host, backend);
    await quick.page.locator('[data-testid="quick-file-input"]').setInputFiles(png);
    await quick.page.getByText('1 file', { exact: true }).waitFor({ timeout: 30000 });
    await waitInPage(quick.page, () => window.__kivDev.stores.workspace.getState().attachments[0]?.uploadStatus === 'available', undefined, 'the uploaded image');
    assert.equal(await quick.page.getByRole('alert').count(), 0);
    await screenshot(quick.page, 'quick-window-attachment.png');

    await submitQuickTask(quick, 'Match this look');
    await quick.page.getByText('Matched the look').waitFor({ timeout: 30000 });
    const turn = host.sidecarLines().find((line) => line.type === 'turn.send');
    assert.equal(turn.images.length, 1);
    const message = await quick.page.evaluate(() => {
      const state = window.__kivDev.stores.workspace.getState();
      return state.sessions.find((session) => session.id === state.activeSessionId).events.find((event) => event.role === 'user');
    });
    assert.deepEqual(message.attachments.map((item) => [item.name, item.uploadStatus]), [['look.png', 'available']]);
  } finally {
    await browser?.close();
    await host?.stop();
    await backend.stop();
    rmSync(files, { recursive: true, force: true });
  }
});
