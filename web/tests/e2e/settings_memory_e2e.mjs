// The Memory tab against the real core: files rewritten on disk while the user edits are
// refused with the conflict text and the draft stays; cancel reads the outside text; adding
// an entry still succeeds. The open project's KIV.md (through the fake runtime) behaves the
// same, and the About-you text stays in its area with the failure hint.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openPage, waitInPage, waitOnElement } from './support/browser.mjs';
import { startFakeKivServer } from './support/fakeKivServer.mjs';
import { fakeRuntimeWithProject } from './support/fakeRuntime.mjs';
import { withDevHost } from './support/session.mjs';
import { pageUrlWith, signIn, TEST_USER } from './support/signIn.mjs';
import { callCommand, conversationListRoute } from './support/workspace.mjs';
import { en, fill, photograph, settingsDialog } from './support/workspaceDialogs.mjs';

// The first file below `dir` whose path ends with `suffix`.
function findFile(dir, suffix) {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) {
      const found = findFile(path, suffix);
      if (found) return found;
    } else if (path.endsWith(suffix)) {
      return path;
    }
  }
  return undefined;
}

// Waits in the page until the settings' memory list shows an entry of that text.
const waitEntry = (page, text, what) =>
  waitInPage(page, (entry) => Array.from(document.querySelectorAll('dialog[aria-labelledby="settings-title"] .kiv-memory-entry-text'), (item) => item.textContent).includes(entry), text, what);

test('memory entries, project notes and About you keep drafts through outside changes', async () => {
  const scratch = mkdtempSync(join(tmpdir(), 'kiv-memory-e2e-'));
  const projectDirectory = join(scratch, 'Shots');
  mkdirSync(projectDirectory);
  const project = { projectName: 'Title.aep', projectPath: join(projectDirectory, 'Title.aep'), projectDirectory, isSaved: true, activeCompName: 'Main' };
  const runtime = fakeRuntimeWithProject(scratch, project);
  const backend = await startFakeKivServer();
  try {
    await withDevHost(async ({ host, browser }) => {
      const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1280, height: 860 } });
      const { page } = await openPage(context, pageUrlWith(host, backend));
      await signIn(page, backend, { routes: [conversationListRoute([])] });
      const account = TEST_USER.id;
      await callCommand(page, 'write_user_profile', { accountId: account, text: 'Motion designer', expected: '' });
      await callCommand(page, 'remember_account_memory', { accountId: account, text: 'Prefers **bold** titles' });
      const memoryFile = findFile(host.home, `accounts/${account}/memory/MEMORY.md`);
      const profileFile = findFile(host.home, `accounts/${account}/profile.json`);
      assert.ok(memoryFile && profileFile, 'the seeded memory and profile files');

      await page.evaluate(() => window.__kivDev.stores.workspace.getState().setSettingsOpen(true, 'memory'));
      const dialog = settingsDialog(page);
      await waitEntry(page, 'Prefers bold titles', 'the seeded entry');
      const craft = dialog.locator('[data-testid="craft-count"]');
      await waitOnElement(craft, (element, text) => element.textContent === text, fill(en['settings.memory.craftCandidateCount'], { count: 0 }), 'the craft candidate count');

      // An entry edit refused after the file changed on disk: the conflict text, the draft kept.
      await dialog.locator('.kiv-memory-entry', { hasText: 'Prefers bold titles' }).getByRole('button', { name: en['settings.memory.edit'], exact: true }).click();
      const input = dialog.locator('.kiv-memory-draft input');
      assert.equal(await input.inputValue(), 'Prefers **bold** titles');
      await input.fill('Prefers light titles');
      const outside = readFileSync(memoryFile, 'utf8').replace('Prefers **bold** titles', 'Prefers serif titles');
      writeFileSync(memoryFile, outside);
      await dialog.getByRole('button', { name: en['settings.memory.save'], exact: true }).click();
      const alert = dialog.locator('.kiv-memory-entries [role="alert"]');
      await alert.waitFor();
      assert.equal(await alert.locator('.kiv-settings-status-message').textContent(), en['settings.memory.conflict']);
      assert.equal(await input.inputValue(), 'Prefers light titles');
      assert.equal(readFileSync(memoryFile, 'utf8'), outside);
      await photograph(page, 'settings-memory-conflict');

      await dialog.locator('.kiv-memory-draft').getByRole('button', { name: en['settings.memory.cancel'], exact: true }).click();
      await waitEntry(page, 'Prefers serif titles', 'the outside text after cancel');
      assert.equal(await alert.count(), 0);

      // Adding appends through the core even though the file changed again meanwhile.
      writeFileSync(memoryFile, `${readFileSync(memoryFile, 'utf8')}- Written by the agent\n`);
      await dialog.getByRole('button', { name: en['settings.memory.add'], exact: true }).click();
      await input.fill('Renders at 4K');
      await dialog.getByRole('button', { name: en['settings.memory.save'], exact: true }).click();
      await waitEntry(page, 'Renders at 4K', 'the added entry');
      assert.match(readFileSync(memoryFile, 'utf8'), /Written by the agent[\s\S]*Renders at 4K/);

      // The project's KIV.md: the same conflict, the draft kept, cancel reads the outside text.
      const notes = dialog.locator('.kiv-memory-project textarea');
      await notes.waitFor({ timeout: 40000 });
      const record = await callCommand(page, 'read_settings_project_memory');
      const notesFile = join(record.projectRoot, 'KIV.md');
      mkdirSync(record.projectRoot, { recursive: true, mode: 0o700 });
      await notes.fill('Keep the logo top left');
      writeFileSync(notesFile, 'Client wants blue\n');
      await dialog.getByRole('textbox', { name: en['settings.myProfile.title'] }).focus();
      const projectAlert = dialog.locator('.kiv-memory-project [role="alert"]');
      await projectAlert.waitFor();
      assert.equal(await projectAlert.locator('.kiv-settings-status-message').textContent(), en['settings.memory.conflict']);
      assert.equal(await notes.inputValue(), 'Keep the logo top left');
      assert.equal(readFileSync(notesFile, 'utf8'), 'Client wants blue\n');
      await projectAlert.getByRole('button', { name: en['settings.memory.cancel'], exact: true }).click();
      await waitOnElement(notes, (area) => area.value === 'Client wants blue\n', undefined, 'the outside notes after cancel');

      // About you: a refused save keeps the text and shows the failure hint.
      const about = dialog.getByRole('textbox', { name: en['settings.myProfile.title'] });
      assert.equal(await about.inputValue(), 'Motion designer');
      await about.fill('Motion designer who loves type');
      writeFileSync(profileFile, JSON.stringify({ text: 'Changed elsewhere' }));
      await notes.focus();
      const hint = dialog.locator('[data-testid="profile-hint"]');
      await waitOnElement(hint, (element, text) => element.textContent.startsWith(text), en['settings.myProfile.failed'], 'the profile failure');
      assert.equal(await about.inputValue(), 'Motion designer who loves type');
      assert.equal(JSON.parse(readFileSync(profileFile, 'utf8')).text, 'Changed elsewhere');
    }, { env: runtime.env });
  } finally {
    runtime.stop();
    await backend.stop();
    rmSync(scratch, { recursive: true, force: true });
  }
});
