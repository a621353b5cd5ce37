// Each conversation keeps its composer: conversation A's text with a layer chip and a skill
// chip survives a switch to a new conversation B and back, and a reload; a composer emptied
// before a reload comes back empty.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { waitHydrated, waitInPage, waitOnElement } from './support/browser.mjs';
import { chipLabels, composerState, installSkillFixtures, referenceLayer, waitConnected } from './support/composerFixtures.mjs';
import { withConnectedPage } from './support/connectedAfterEffects.mjs';

// Reloads once the workspace's running saves (the selected conversation among them) settled.
async function reloadAfterSaves(page) {
  await page.evaluate(() => window.__kivDev.stores.workspace.getState().whenSaved());
  await page.reload();
  await waitHydrated(page);
}

const DRAFT = 'Fade @[Comp](Main)/[Layer](BG) with /[Skill](alpha-cuts) ';

async function expectComposerA(page, what) {
  await waitInPage(page, (draft) => window.__kivDev?.stores.workspace.getState().draft === draft, DRAFT, `A's draft ${what}`, 15000).catch(async (error) => {
    throw new Error(`${error.message}; the composer holds ${JSON.stringify((await composerState(page)).draft)}`);
  });
  assert.deepEqual(await chipLabels(page, 'reference'), ['[图层] BG'], what);
  assert.deepEqual(await chipLabels(page, 'skill'), ['alpha-cuts'], what);
  const state = await composerState(page);
  assert.deepEqual(state.references.map((reference) => reference.layerName), ['BG'], what);
  assert.deepEqual(state.skills.map((skill) => skill.name), ['alpha-cuts'], what);
}

test('a conversation keeps its composer across switches and reloads, and an emptied one stays empty', async () => {
  await withConnectedPage(async ({ host, page }) => {
    await installSkillFixtures(page, host);
    await waitConnected(page);

    const editor = page.locator('.kiv-composer-input');
    await editor.click();
    // The pointer leaves, so a menu opening beneath it cannot move the highlight.
    await page.mouse.move(0, 0);
    await page.keyboard.type('Fade ');
    await referenceLayer(page, 1);
    await page.keyboard.type(' with /');
    await page.locator('[data-kiv-slash-menu] [aria-selected="true"] .kiv-slash-name', { hasText: 'alpha-cuts' }).waitFor();
    await page.keyboard.press('Enter');
    await expectComposerA(page, 'as written');
    const conversationA = (await composerState(page)).activeSessionId;

    await page.locator('button[aria-label="New conversation"]').first().click();
    await waitInPage(page, (id) => window.__kivDev.stores.workspace.getState().activeSessionId !== id, conversationA, 'conversation B');
    await waitOnElement(editor, (input) => input.textContent === '', undefined, 'an empty composer in B');
    assert.equal((await composerState(page)).draft, '');
    await page.evaluate((id) => window.__kivDev.stores.workspace.getState().selectSession(id), conversationA);
    await expectComposerA(page, 'after switching back');

    await reloadAfterSaves(page);
    await waitInPage(page, (id) => window.__kivDev?.stores.workspace.getState().activeSessionId === id, conversationA, 'A shown after the reload');
    await expectComposerA(page, 'after a reload');

    await editor.click();
    await page.keyboard.press('Control+a');
    await page.keyboard.press('Backspace');
    await waitInPage(page, () => window.__kivDev.stores.workspace.getState().draft === '', undefined, 'the emptied composer');
    await reloadAfterSaves(page);
    await waitInPage(page, (id) => window.__kivDev?.stores.workspace.getState().activeSessionId === id, conversationA, 'A shown after the second reload');
    await editor.waitFor();
    const emptied = await composerState(page);
    assert.equal(emptied.draft, '');
    assert.deepEqual([emptied.references, emptied.skills], [[], []]);
    assert.equal(await editor.textContent(), '');
  });
});
