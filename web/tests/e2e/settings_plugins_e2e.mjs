// The Plugins tab against the real core, real git and the fake Kiv-Server: a plugin with
// one connection that needs API_KEY and one automatic action, published as a file:// bare
// repository, is added through the git dialog; its consent offers only the connection and
// the actions stay off until their own consent; a saved connection value never comes back
// to the page and emptying the field clears it; the marketplace's "github" entry installs
// the same repository (the test's git configuration points the GitHub address at it); the
// plugin is tried, updated and removed; a folder from the picker installs as a local plugin.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { openPage, waitInNode, waitOnElement } from './support/browser.mjs';
import { startFakeKivServer } from './support/fakeKivServer.mjs';
import { withDevHost } from './support/session.mjs';
import { pageUrlWith, signIn } from './support/signIn.mjs';
import { en, fill, photograph, settingsDialog } from './support/workspaceDialogs.mjs';

const SECRET = 'sk-e2e-secret-4711';
const GITHUB_URL = 'https://github.com/kiv-labs/render-kit.git';
const PROMPT = 'Render the active comp as a preview';

function writeFile(path, content) {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, content);
}

const git = (cwd, ...args) => execFileSync('git', ['-c', 'user.name=Test', '-c', 'user.email=test@example.com', ...args], { cwd, stdio: 'pipe' });

function pluginManifest(version) {
  return JSON.stringify({ name: 'render-kit', displayName: 'Render Kit', version, description: 'Renders previews', author: { name: 'Kiv Labs' } });
}

// A plugin folder pushed to a bare repository; `publish` pushes a new version.
function pluginRepository(root) {
  const work = join(root, 'work');
  const bare = join(root, 'render-kit.git');
  writeFile(join(work, '.claude-plugin/plugin.json'), pluginManifest('1.0.0'));
  writeFile(join(work, 'skills/preview/SKILL.md'), '---\nname: Preview\ndescription: Makes a preview\n---\nbody\n');
  writeFile(join(work, '.mcp.json'), JSON.stringify({ mcpServers: { renderer: { command: 'node', args: ['server.js', '--port 7'], env: { API_KEY: '${API_KEY}' } } } }));
  writeFile(join(work, 'hooks/hooks.json'), JSON.stringify({ hooks: { SessionStart: [{ hooks: [{ type: 'command', command: 'echo render-kit started' }] }] } }));
  mkdirSync(bare, { recursive: true });
  git(bare, 'init', '-q', '--bare');
  git(work, 'init', '-q');
  const publish = (message) => {
    git(work, 'add', '-A');
    git(work, 'commit', '-q', '-m', message);
    git(work, 'push', '-q', `file://${bare}`, 'HEAD:main');
  };
  publish('first');
  git(bare, 'symbolic-ref', 'HEAD', 'refs/heads/main');
  return {
    url: `file://${bare}`,
    update() {
      writeFile(join(work, '.claude-plugin/plugin.json'), pluginManifest('2.0.0'));
      publish('second');
    },
  };
}

const marketplace = {
  name: 'kiv-market',
  owner: { name: 'Kiv' },
  plugins: [
    {
      name: 'render-kit',
      source: { source: 'github', repo: 'kiv-labs/render-kit' },
      description: 'Renders previews',
      kiv: { displayName: 'Render Kit', category: 'Render', prompts: [PROMPT], hot: true },
    },
    { name: 'Bad-Name', source: './bad' },
  ],
};

const registry = (host) => JSON.parse(readFileSync(join(host.home, '.kiv-files/plugins.json'), 'utf8'));
const pageRecords = (page) => page.evaluate(() => window.__kivDev.bridge.callCommand('plugin_list'));
const modal = (page, id) => page.locator(`dialog[aria-labelledby="${id}"]`);

// Every place the page could keep a typed value: the document (with field values), both
// storages and the events it received.
async function pageHolds(page, needle) {
  return page.evaluate((value) => {
    const fields = Array.from(document.querySelectorAll('input')).map((input) => input.value);
    const storage = [localStorage, sessionStorage].flatMap((store) => Object.keys(store).map((key) => `${key}=${store.getItem(key)}`));
    const text = [document.documentElement.outerHTML, ...fields, ...storage, ...window.__seenEvents].join('\n');
    return text.includes(value);
  }, needle);
}

test('git install with separate consents, connection values, marketplace install, try, update, remove', async () => {
  const scratch = mkdtempSync(join(tmpdir(), 'kiv-plugins-'));
  const repository = pluginRepository(scratch);
  const backend = await startFakeKivServer();
  try {
    await withDevHost(async ({ host, browser }) => {
      writeFileSync(join(host.home, '.gitconfig'), `[url "${repository.url}"]\n\tinsteadOf = ${GITHUB_URL}\n`);
      const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1280, height: 860 } });
      await context.addInitScript(() => {
        window.__seenEvents = [];
        const Native = window.EventSource;
        window.EventSource = class extends Native {
          constructor(...args) {
            super(...args);
            this.addEventListener('message', (message) => window.__seenEvents.push(String(message.data)));
          }
        };
      });
      const { page } = await openPage(context, pageUrlWith(host, backend));
      await signIn(page, backend, { routes: [{ method: 'GET', path: '/api/plugins/marketplace', body: marketplace }] });
      await page.evaluate(() => window.__kivDev.stores.workspace.getState().setSettingsOpen(true, 'plugins'));
      const dialog = settingsDialog(page);
      await dialog.locator('.kiv-plugin-row', { hasText: 'Render Kit' }).first().waitFor();
      assert.equal(await dialog.getByText('Bad-Name').count(), 0, 'a rejected entry is left out');

      // The list tabs follow the arrow, Home and End keys, and the focus follows the choice.
      const marketTab = dialog.getByRole('tab', { name: en['settings.plugins.market'] });
      const installedTab = dialog.getByRole('tab', { name: fill(en['settings.plugins.installedCount'], { count: 0 }) });
      await marketTab.focus();
      for (const [key, tab] of [['End', installedTab], ['Home', marketTab], ['ArrowRight', installedTab], ['ArrowRight', marketTab]]) {
        await page.keyboard.press(key);
        assert.equal(await tab.getAttribute('aria-selected'), 'true', key);
        assert.ok(await tab.evaluate((element) => element === document.activeElement), `${key} moves the focus`);
      }

      // A menu takes the focus; Escape closes only the menu and gives the focus back.
      const addButton = dialog.getByRole('button', { name: en['settings.plugins.add'], exact: true });
      await addButton.click();
      const focusedItem = () => page.evaluate(() => document.activeElement?.getAttribute('role') + ':' + document.activeElement?.textContent);
      assert.equal(await focusedItem(), `menuitem:${en['settings.plugins.addGit']}`);
      await page.keyboard.press('ArrowDown');
      assert.equal(await focusedItem(), `menuitem:${en['settings.plugins.addLocal']}`);
      await page.keyboard.press('Escape');
      await dialog.getByRole('menu').waitFor({ state: 'detached' });
      assert.ok(await dialog.isVisible(), 'the settings stay open');
      assert.ok(await addButton.evaluate((button) => button === document.activeElement), 'the focus is back on the menu button');

      // Add from git: the consent offers the connection only.
      await addButton.click();
      await dialog.getByRole('menuitem', { name: en['settings.plugins.addGit'] }).click();
      const add = modal(page, 'plugin-add-title');
      await add.getByRole('textbox').fill(`  ${repository.url}  `);
      await add.getByRole('button', { name: en['settings.plugins.addPlugin'] }).click();
      const consent = modal(page, 'plugin-trust-title');
      await consent.waitFor();
      assert.equal(await consent.locator('h2').textContent(), en['settings.plugins.confirmPermissions']);
      assert.match(await consent.textContent(), /node server\.js "--port 7"/);
      assert.ok((await consent.textContent()).includes(fill(en['settings.plugins.requiredValues'], { names: 'API_KEY' })));
      assert.ok((await consent.textContent()).includes(en['settings.plugins.hooksOffHint']));
      assert.equal(await consent.getByRole('button', { name: en['settings.plugins.allowHooks'] }).count(), 0);
      await photograph(page, 'settings-plugin-consent');
      await consent.getByRole('button', { name: en['settings.plugins.allowConnection'] }).click();
      await consent.waitFor({ state: 'detached' });
      assert.equal(registry(host)[0].mcpConfirmed, true);
      assert.equal(registry(host)[0].hooksEnabled, false, 'automatic actions stay off after the install consent');
      const hooksSwitch = dialog.getByRole('switch', { name: en['settings.plugins.enableHooks'] });
      assert.equal(await hooksSwitch.getAttribute('aria-checked'), 'false');

      // Automatic actions need their own consent.
      await hooksSwitch.click();
      assert.equal(await consent.locator('h2').textContent(), fill(en['settings.plugins.confirmHooks'], { name: 'Render Kit' }));
      await consent.getByRole('button', { name: en['settings.plugins.allowHooks'] }).click();
      await waitOnElement(hooksSwitch, (element) => element.getAttribute('aria-checked') === 'true', undefined, 'the actions switched on');
      assert.equal(registry(host)[0].hooksEnabled, true);

      // A saved value is shown as saved and never reaches the page again.
      const field = dialog.locator('input[data-value-name="API_KEY"]');
      assert.equal(await field.getAttribute('placeholder'), en['settings.plugins.enterValue']);
      await field.fill(SECRET);
      await dialog.getByRole('button', { name: en['settings.plugins.saveConnection'] }).click();
      await waitOnElement(field, (input, text) => input.getAttribute('placeholder') === text, en['settings.plugins.savedValue'], 'the saved placeholder');
      assert.equal(await field.inputValue(), '');
      assert.equal(registry(host)[0].env.API_KEY, SECRET, 'the core keeps the value');
      for (const record of await pageRecords(page)) assert.deepEqual(Object.values(record.env), [''], 'records carry names only');
      assert.equal(await pageHolds(page, SECRET), false, 'the value is in no DOM, storage or event');
      assert.ok(!host.stderr.join('\n').includes(SECRET), 'the value is not logged');

      // Emptying the field and saving clears the value.
      await field.fill('x');
      await field.fill('');
      await dialog.getByRole('button', { name: en['settings.plugins.saveConnection'] }).click();
      await waitOnElement(field, (input, text) => input.getAttribute('placeholder') === text, en['settings.plugins.enterValue'], 'the cleared placeholder');
      assert.deepEqual(registry(host)[0].env, {});

      // Remove, then install the same plugin from the marketplace.
      await dialog.getByRole('button', { name: en['settings.plugins.manage'], exact: true }).click();
      await dialog.getByRole('menuitem', { name: en['settings.plugins.remove'] }).click();
      await modal(page, 'plugin-remove-title').getByRole('button', { name: fill(en['settings.plugins.confirmRemove'], { name: 'Render Kit' }) }).click();
      await waitInNode(async () => registry(host).length === 0, 'the removal');
      const marketRow = dialog.locator('.kiv-plugin-row', { hasText: 'Render Kit' }).first();
      await marketRow.click();
      const preview = modal(page, 'marketplace-preview-title');
      await preview.getByRole('button', { name: en['settings.plugins.installPlugin'] }).click();
      await consent.waitFor();
      await consent.getByRole('button', { name: en['settings.plugins.notNow'] }).click();
      await consent.waitFor({ state: 'detached' });
      assert.equal(registry(host)[0].source, GITHUB_URL);
      assert.equal(registry(host)[0].mcpConfirmed, false);

      // Update to the repository's next version.
      repository.update();
      await dialog.getByRole('button', { name: en['settings.plugins.manage'], exact: true }).click();
      await dialog.getByRole('menuitem', { name: en['settings.plugins.update'] }).click();
      await consent.waitFor();
      await consent.getByRole('button', { name: en['settings.plugins.notNow'] }).click();
      await waitOnElement(dialog.locator('.kiv-settings-fact', { hasText: en['settings.plugins.version'] }), (fact) => fact.textContent.includes('2.0.0'), undefined, 'the new version');

      // Try puts the marketplace's example prompt into the composer and closes the settings.
      await dialog.getByRole('button', { name: en['settings.plugins.try'], exact: true }).click();
      await dialog.waitFor({ state: 'detached' });
      assert.equal(await page.evaluate(() => window.__kivDev.stores.workspace.getState().draft), PROMPT);

      // Remove from the reopened tab: the installed list is empty again.
      await page.evaluate(() => window.__kivDev.stores.workspace.getState().setSettingsOpen(true, 'plugins'));
      await dialog.getByRole('tab', { name: fill(en['settings.plugins.installedCount'], { count: 1 }) }).click();
      await dialog.getByRole('button', { name: fill(en['settings.plugins.manageName'], { name: 'Render Kit' }) }).click();
      await dialog.getByRole('button', { name: en['settings.plugins.manage'], exact: true }).click();
      await dialog.getByRole('menuitem', { name: en['settings.plugins.remove'] }).click();
      await modal(page, 'plugin-remove-title').getByRole('button', { name: fill(en['settings.plugins.confirmRemove'], { name: 'Render Kit' }) }).click();
      await dialog.getByText(en['settings.plugins.emptyInstalled']).waitFor();
      assert.deepEqual(registry(host), []);

      // A folder from the picker installs as a local plugin; without connections the install
      // consent only closes.
      const folder = join(scratch, 'sketch-kit');
      writeFile(join(folder, '.claude-plugin/plugin.json'), JSON.stringify({ name: 'sketch-kit', version: '0.1.0' }));
      await host.setFolderDialog(folder);
      await addButton.click();
      await dialog.getByRole('menuitem', { name: en['settings.plugins.addLocal'] }).click();
      await consent.waitFor();
      assert.ok((await consent.textContent()).includes(en['settings.plugins.noSoftware']));
      await consent.getByRole('button', { name: en['settings.plugins.done'] }).click();
      await consent.waitFor({ state: 'detached' });
      assert.equal(await dialog.locator('.kiv-plugin-chip').textContent(), en['settings.plugins.localSource']);
      assert.equal(registry(host)[0].mcpConfirmed, false);
      const picker = (await host.calls()).find((call) => call.operation === 'plugin:dialog|open');
      assert.deepEqual(picker.args.options, { directory: true, multiple: false, title: en['settings.plugins.pickFolder'] });
    });
  } finally {
    await backend.stop();
    rmSync(scratch, { recursive: true, force: true });
  }
});
