// Each conversation keeps its own composer: across a switch and back, and across a reload
// (the local-storage copy); a composer emptied before the reload comes back empty.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { waitFor } from './support/browser.mjs';
import { withTurnHost } from './support/harnessTurns.mjs';

const workspace = (page, read) => page.evaluate(`(${read})(window.__kivDev.stores.workspace.getState())`);
const hydrated = (page) =>
  waitFor(() => page.evaluate(() => window.__kivDev?.stores.workspace.getState().hydrated === true), 'the workspace');
const editorText = (page) => page.locator('.kiv-composer-input').innerText().then((text) => text.trim());

test('drafts follow their conversation across a switch and a reload', async () => {
  await withTurnHost({}, async ({ page }) => {
    await hydrated(page);
    const first = await workspace(page, (state) => state.activeSessionId);
    const editor = page.locator('.kiv-composer-input');
    await editor.click();
    await page.keyboard.type('draft for the first');

    await page.evaluate(() => window.__kivDev.stores.workspace.getState().createSession());
    await waitFor(async () => (await editorText(page)) === '', 'an empty composer in the new conversation');
    await editor.click();
    await page.keyboard.type('draft for the second');
    const second = await workspace(page, (state) => state.activeSessionId);
    assert.notEqual(second, first);

    await page.evaluate((id) => window.__kivDev.stores.workspace.getState().selectSession(id), first);
    await waitFor(async () => (await editorText(page)) === 'draft for the first', 'the first draft back');
    assert.deepEqual(await workspace(page, (state) => Object.fromEntries(Object.entries(state.composerDrafts).map(([id, draft]) => [id, draft.draft]))), {
      [second]: 'draft for the second',
    });

    await page.reload();
    await hydrated(page);
    await waitFor(async () => (await editorText(page)) === 'draft for the first', 'the first draft after a reload');
    assert.equal(await workspace(page, (state) => state.composerDrafts[Object.keys(state.composerDrafts)[0]]?.draft), 'draft for the second');

    // Emptied, then reloaded once the write has gone out: it stays empty.
    await editor.click();
    await page.keyboard.press('Control+A');
    await page.keyboard.press('Backspace');
    await waitFor(async () => (await workspace(page, (state) => state.draft)) === '', 'the emptied composer');
    await new Promise((resolve) => setTimeout(resolve, 800));
    await page.reload();
    await hydrated(page);
    assert.equal(await workspace(page, (state) => state.draft), '');
    assert.equal(await editorText(page), '');
  });
});
