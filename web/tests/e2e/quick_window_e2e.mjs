// The Quick window end to end: the global shortcut opens it, its task runs as a
// conversation the main window lists read-only, the window hides on blur, the ended task
// becomes the main window's, and "Back to Kiv" shows it there.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openPage, waitInNode, waitInPage } from './support/browser.mjs';
import { startFakeKivServer } from './support/fakeKivServer.mjs';
import { screenshot, startHarnessHost, turnRoutes } from './support/harnessTurns.mjs';
import { openQuickWindow, submitQuickTask } from './support/quickWindow.mjs';
import { pageUrlWith, signIn } from './support/signIn.mjs';

const SHORTCUT = 'CommandOrControl+Shift+Space';

const mainState = (page, id) =>
  page.evaluate((conversationId) => {
    const state = window.__kivDev.stores.workspace.getState();
    const listed = state.sessions.find((session) => session.id === conversationId);
    return { listed: listed?.status, readOnly: state.isConversationReadOnly(conversationId), shown: state.activeSessionId === conversationId };
  }, id);

test('a Quick task runs read-only in the main window and is handed over when it ends', async () => {
  const backend = await startFakeKivServer();
  // A host or browser that cannot start still lets the other peers stop, so the file ends.
  let host;
  let browser;
  try {
    host = await startHarnessHost();
    browser = await launchBrowser();
    host.setScript([
      { type: 'assistant.message', payload: { messageId: 'm1', text: 'Working on the title' } },
      { holdUntilFile: host.holdFile('release') },
      { type: 'assistant.message', payload: { messageId: 'm2', text: 'The title is red now' } },
    ]);
    const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1200, height: 760 } });
    const main = await openPage(context, pageUrlWith(host, backend));
    await signIn(main.page, backend, { routes: turnRoutes() });

    // The shortcut is registered once the workspace hydrated; a press opens the Quick window.
    await waitInNode(async () => (await host.calls()).some((call) => call.operation === 'plugin:global-shortcut|register' && call.args.shortcuts?.[0] === SHORTCUT), 'the shortcut registration');
    assert.equal((await host.pressShortcut(SHORTCUT)).status, 200);
    await waitInNode(() => main.invokes.some((call) => call.cmd === 'show_quick_kiv'), 'show_quick_kiv');

    const quick = await openQuickWindow(context, host, backend);
    await submitQuickTask(quick, 'Make the title red');
    const id = await waitInPage(quick.page, () => {
      const state = window.__kivDev.stores.workspace.getState();
      return state.isRunning ? state.activeSessionId : undefined;
    }, undefined, 'the Quick task');
    await quick.page.getByText('Working on the title').waitFor({ timeout: 30000 });
    await screenshot(quick.page, 'quick-window-running.png');

    // The main window lists the running conversation read-only: no rename.
    await waitInPage(main.page, (conversationId) => {
      const state = window.__kivDev.stores.workspace.getState();
      const listed = state.sessions.find((session) => session.id === conversationId)?.status;
      return listed !== undefined && state.isConversationReadOnly(conversationId);
    }, id, 'the read-only conversation in the main window');
    const row = main.page.locator(`.kiv-conversation-row[data-conversation-id="${id}"]`);
    assert.equal(await row.getAttribute('data-read-only'), 'true');
    await row.click({ button: 'right' });
    assert.equal(await main.page.getByRole('menuitem', { name: 'Rename' }).isDisabled(), true);
    await main.page.keyboard.press('Escape');
    await screenshot(main.page, 'quick-window-main-read-only.png');

    // Losing the focus hides the Quick window.
    await host.windowEvent('quick-kiv', 'blur');
    await waitInNode(() => quick.invokes.some((call) => call.cmd === 'plugin:window|hide'), 'the Quick window hiding');

    // Released, the task ends: the main window lifts the read-only mark.
    host.release('release');
    await quick.page.getByText('The title is red now').waitFor({ timeout: 30000 });
    await quick.page.getByText('Quick Kiv result').waitFor();
    await waitInPage(main.page, (conversationId) => {
      const state = window.__kivDev.stores.workspace.getState();
      const listed = state.sessions.find((session) => session.id === conversationId)?.status;
      return listed === 'done' && !state.isConversationReadOnly(conversationId);
    }, id, 'the ended conversation in the main window');
    assert.equal((await mainState(main.page, id)).shown, false);

    await quick.page.getByRole('button', { name: 'Back to Kiv' }).click();
    await waitInNode(() => quick.invokes.some((call) => call.cmd === 'show_main_window'), 'show_main_window');
    await waitInPage(main.page, (conversationId) => window.__kivDev.stores.workspace.getState().activeSessionId === conversationId, id, 'the main window showing the Quick conversation');
    await main.page.getByText('The title is red now').first().waitFor({ timeout: 30000 });
    await screenshot(main.page, 'quick-window-handed-over.png');
  } finally {
    await browser?.close();
    await host?.stop();
    await backend.stop();
  }
});
