// Texts that name what happened and controls that look like the page's own: a turn that
// cannot reach Kiv-Server says so on its failure card (not "could not finish", not the After
// Effects check) and copies the server's texts; the start hub's examples show their whole
// prompts beside a styled "Connect After Effects"; the Quick window's model choice and
// buttons are the page's buttons.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { waitInPage } from './support/browser.mjs';
import { screenshot, startTurn, waitForIdle, withTurnHost } from './support/harnessTurns.mjs';
import { openQuickWindow } from './support/quickWindow.mjs';

test('with Kiv-Server down a turn ends on a card that names the server, offers retry and settings and copies the server texts', async () => {
  await withTurnHost({}, async ({ backend, page }) => {
    // On the page's own route (a developer setting) the page registers the turn with the
    // server before the harness runs it, so the turn needs the server.
    await page.evaluate(() => window.__kivDev.stores.workspace.getState().updateSettings({ developerMode: true, toolExecution: 'webview' }));
    await page.evaluate(() => {
      window.__kivCopied = [];
      navigator.clipboard.writeText = async (text) => {
        window.__kivCopied.push(text);
      };
    });
    await backend.stop();
    await startTurn(page, 'Make the title red');
    await waitForIdle(page, 'the failed turn', 60000);

    const card = page.locator('.kiv-thread .kiv-failure-card');
    await card.waitFor();
    assert.equal(await card.getAttribute('data-kiv-cause'), 'server_unreachable');
    assert.equal(
      await card.locator('.kiv-failure-sentence').textContent(),
      'Kiv-Server is temporarily unavailable. The request ended within its time limit instead of hanging. Check your network or try again shortly.',
    );
    const actions = await card.locator('button[data-kiv-action]').evaluateAll((buttons) => buttons.map((button) => [button.dataset.kivAction, button.textContent]));
    assert.deepEqual(actions, [['retry', 'Retry'], ['settings', 'Open settings']]);
    await screenshot(page, 'server-down-failure-card.png');

    await card.getByRole('button', { name: 'Copy details' }).click();
    await waitInPage(page, () => window.__kivCopied.length === 1, undefined, 'the copied details');
    const copied = (await page.evaluate(() => window.__kivCopied[0])).split('\n');
    assert.deepEqual(copied.slice(0, 3), [
      'Kiv-Server is temporarily unavailable',
      'The request ended within its time limit instead of hanging. Check your network or try again shortly.',
      'Code: network_error',
    ]);
    assert.ok(copied.includes('Prompt:') && copied.includes('Make the title red'), copied.join('\n'));
    assert.deepEqual(copied.slice(copied.indexOf('Recovery actions:')), ['Recovery actions:', '- Retry', '- Open Settings']);
    assert.doesNotMatch(copied.join('\n'), /Credits|billing|登记/i);
  });
});

// The look the page's own buttons have (thread.css), read from a button that has it.
const buttonLook = (locator) => locator.evaluate((element) => {
  const style = getComputedStyle(element);
  return { radius: style.borderRadius, border: style.borderTopStyle, font: style.fontFamily };
});

test('the start hub shows whole example prompts and a styled connect button; the Quick window uses the page buttons', async () => {
  await withTurnHost({}, async ({ host, backend, page }) => {
    const hub = page.locator('.kiv-start-hub');
    await hub.waitFor();
    const connect = hub.getByRole('button', { name: 'Connect After Effects' });
    const look = await buttonLook(connect);
    assert.deepEqual(look, { radius: '6px', border: 'solid', font: await page.locator('body').evaluate((body) => getComputedStyle(body).fontFamily) });

    const prompts = await hub.locator('.kiv-start-hub-example-prompt').evaluateAll((spans) =>
      spans.map((span) => ({ text: span.textContent, fits: span.scrollWidth <= span.clientWidth, lines: (() => {
        const range = document.createRange();
        range.selectNodeContents(span);
        return new Set([...range.getClientRects()].map((rect) => Math.round(rect.top))).size;
      })() })));
    assert.ok(prompts.length > 0);
    for (const prompt of prompts) assert.ok(prompt.fits, `cut: ${prompt.text}`);
    const sample = prompts.find((prompt) => prompt.text.startsWith('Create a new 1920×1080'));
    assert.equal(sample.text, 'Create a new 1920×1080, 30 fps, 5-second comp named "Kiv 示例" with a centered title "Hello, Kiv" that fades in over the first second.');
    assert.ok(sample.lines > 1, 'the long prompt wraps');
    await screenshot(page, 'start-hub-examples.png');

    const quick = await openQuickWindow(page.context(), host, backend);
    const footer = quick.page.locator('.kiv-quick-footer');
    await footer.waitFor();
    const controls = [footer.locator('select.kiv-quick-model'), footer.getByRole('button', { name: 'Back to Kiv' }), footer.getByRole('button', { name: 'Quick Kiv' })];
    for (const control of controls) assert.deepEqual(await buttonLook(control), look);
    const [plain, primary] = await Promise.all([controls[1], controls[2]].map((control) => control.evaluate((element) => getComputedStyle(element).backgroundColor)));
    assert.notEqual(primary, plain, 'the submit button is the primary one');
    await screenshot(quick.page, 'quick-window-controls.png');
  });
});
