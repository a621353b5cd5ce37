// The composer's mentions against the real core, the fake Kiv Runtime with comp 7 "Main"
// at 24 fps, and an After Effects process: "@" opens the reference panel on Main's layers
// and Arrow Down, Enter insert "BG" in place of the "@", which becomes the first recent
// reference; "@t" entries make a time chip or show the hint without starting a turn; "/"
// lists the enabled skills, then an enabled plugin's command under its group, and inserts a
// skill chip.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { waitForCount, waitInNode, waitInPage } from './support/browser.mjs';
import { chipLabels, clearComposer, composerState, installPluginFixture, installSkillFixtures, waitConnected } from './support/composerFixtures.mjs';
import { withConnectedPage } from './support/connectedAfterEffects.mjs';
import { TEST_USER } from './support/signIn.mjs';
import { callCommand } from './support/workspace.mjs';

const TIME_HINT = 'Enter @t 1:12-2:00 or @t 36f, then Space, Tab or Enter to insert.';

test('"@" references, "@t" time entries and the slash menu in the composer', async () => {
  await withConnectedPage(async ({ host, page, scratch }) => {
    await installSkillFixtures(page, host);
    await installPluginFixture(page, scratch);
    await waitConnected(page);

    // "@": the panel opens on Main's layers; Arrow Down and Enter pick "BG".
    const editor = page.locator('.kiv-composer-input');
    await editor.click();
    await page.keyboard.type('@');
    const rows = page.locator('[data-kiv-reference-panel] .kiv-reference-row');
    await waitInPage(page, (texts) => Array.from(document.querySelectorAll('[data-kiv-reference-panel] .kiv-reference-row'), (row) => row.textContent).join('|') === texts, 'text_fields[图层] Title|rectangle[图层] BG', 'the layers of Main');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await waitInPage(page, (draft) => window.__kivDev.stores.workspace.getState().draft === draft, '@[Comp](Main)/[Layer](BG)', 'the layer in the draft');
    assert.equal(await page.locator('[data-kiv-reference-panel]').count(), 0);
    assert.deepEqual(await chipLabels(page, 'reference'), ['[图层] BG']);
    assert.ok(!(await editor.textContent()).includes('@'));
    const recent = await waitInNode(async () => {
      const list = await callCommand(page, 'read_recent_references', { accountId: TEST_USER.id });
      return list.length > 0 ? list : undefined;
    }, 'the recent references');
    assert.equal(recent[0].label, 'BG');
    assert.equal(recent[0].projectName, 'Shot.aep');
    // The layer chip opens the property picker beside it; Escape closes it.
    await page.locator('.kiv-composer-input .kiv-composer-reference').first().click();
    const picker = page.locator('.kiv-property-picker[role="dialog"]');
    await waitForCount(picker, 1, 'the property picker');
    await page.keyboard.press('Escape');
    await waitForCount(picker, 0, 'the property picker closed');

    // "@t 1:12-2:00" and Space: a time chip (the live context gives Main's 24 fps).
    await clearComposer(page);
    await waitInPage(page, () => window.__kivDev.stores.workspace.getState().referenceTimeComp?.frameRate === 24, undefined, 'the active comp of the live context');
    await editor.click();
    await page.keyboard.insertText('@t 1:12-2:00');
    await page.keyboard.press(' ');
    await waitInPage(page, () => window.__kivDev.stores.workspace.getState().selectedReferences.length === 1, undefined, 'the time reference');
    const time = (await composerState(page)).references[0];
    assert.deepEqual(time.target, { comp: { id: 7 }, range: [72, 120] });
    assert.deepEqual(await editor.locator('.kiv-composer-chip-label').allTextContents(), ['[时间] 00:01:12:00–00:02:00:00']);

    // A bare "@t" and Enter: the hint, and no turn.
    await clearComposer(page);
    await editor.click();
    await page.keyboard.insertText('@t');
    await page.keyboard.press('Enter');
    await page.getByText(TIME_HINT).first().waitFor();
    const afterEnter = await composerState(page);
    assert.equal(afterEnter.draft, '@t');
    assert.ok(afterEnter.sessions.every((session) => session.events.length === 0), 'no turn started');

    // "/": the enabled skills by display name, then the plugin command under its group.
    await clearComposer(page);
    await editor.click();
    await page.keyboard.type('/');
    const menu = page.locator('[data-kiv-slash-menu]');
    const names = menu.locator('.kiv-slash-name');
    await waitInPage(page, (texts) => Array.from(document.querySelectorAll('[data-kiv-slash-menu] .kiv-slash-name'), (name) => name.textContent).join('|') === texts, 'alpha-cuts|beta-grade|trim', 'the skills and the plugin command');
    assert.deepEqual(await menu.locator('.kiv-slash-category').allTextContents(), ['插件指令']);
    await page.keyboard.type('zz');
    await menu.getByText('No matching Skills').waitFor();
    await page.keyboard.press('Backspace');
    await page.keyboard.press('Backspace');
    await waitForCount(names, 3, 'the full menu again');
    await page.keyboard.press('Enter');
    await waitInPage(page, () => window.__kivDev.stores.workspace.getState().selectedSkills.length === 1, undefined, 'the skill chip');
    const state = await composerState(page);
    assert.equal(state.draft, '/[Skill](alpha-cuts) ');
    assert.deepEqual(await chipLabels(page, 'skill'), ['alpha-cuts']);
    assert.ok(state.sessions.every((session) => session.events.length === 0), 'no turn started');
  });
});
