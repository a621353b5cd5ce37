// The Skills tab's Zindle catalogue against the real core and the fake Kiv-Server: an
// install takes the compatible latest version with its own checksum (a GNU tar archive made
// here), never the incompatible newer one, lists the skill enabled and reports it. A skill
// with only incompatible versions, or with no checksum anywhere, downloads nothing; a wrong
// checksum fails and installs nothing. A card's animated preview fades in on hover.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openPage, soleText, waitForCount, waitInNode, waitOnElement } from './support/browser.mjs';
import { startFakeKivServer } from './support/fakeKivServer.mjs';
import { withDevHost } from './support/session.mjs';
import { pageUrlWith, signIn } from './support/signIn.mjs';
import { callCommand, conversationListRoute } from './support/workspace.mjs';
import { en, photograph, settingsDialog } from './support/workspaceDialogs.mjs';

// A skill package as Zindle serves it: a gzipped GNU tar archive of one folder with SKILL.md.
function packSkill(scratch, name) {
  const folder = join(scratch, 'package', name);
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'SKILL.md'), `---\nname: ${name}\ndescription: Soft glows for titles.\n---\n\nAdd a glow to the selected layer.\n`);
  const archive = join(scratch, `${name}.tar.gz`);
  execFileSync('tar', ['--format=gnu', '-czf', archive, '-C', join(scratch, 'package'), name]);
  const sum = execFileSync('sha256sum', [archive], { encoding: 'utf8' }).split(' ')[0];
  return { path: archive, sum };
}

// A still cover and an animated preview, as data URLs.
const COVER_PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
const ANIMATED_GIF = 'data:image/gif;base64,R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==';

const skill = (id, fields) => ({ id, slug: id, title: id, category: 'light', latestVersion: '1.2.0', description: `${id} skill`, ...fields });

function zindleRoutes(archive) {
  const base = '/api/zindle/skills';
  const download = (id, version) => ({ method: 'GET', path: `${base}/${id}/versions/${version}/download`, contentType: 'application/gzip', bodyFile: archive.path });
  const manifest = (id, version) => ({ method: 'GET', path: `${base}/${id}/versions/${version}/manifest`, body: { name: id, version } });
  return [
    {
      method: 'GET',
      path: '/api/zindle/catalog',
      body: {
        skills: [skill('glow-kit', { title: 'Glow Kit', coverUrl: COVER_PNG, previewImages: [COVER_PNG, { dataUrl: ANIMATED_GIF, animated: true }] }), skill('type-kit', { category: 'type' }), skill('no-sum'), skill('bad-sum', { latestVersion: '1.0.0' })],
        categories: [{ id: 'light', title: 'Light', count: 3 }, { id: 'type', title: 'Type', count: 1 }],
      },
    },
    {
      method: 'GET',
      path: `${base}/glow-kit/versions`,
      body: { data: [{ version: '2.0.0', compatible: false, archiveSha256: archive.sum }, { version: '1.1.0', compatible: true, archiveSha256: archive.sum }, { version: '1.2.0', compatible: true, archiveSha256: archive.sum }] },
    },
    { method: 'GET', path: `${base}/type-kit/versions`, body: { data: [{ version: '1.2.0', compatible: false, archiveSha256: archive.sum }] } },
    { method: 'GET', path: `${base}/no-sum/versions`, body: {} },
    { method: 'GET', path: `${base}/bad-sum/versions`, body: { data: [{ version: '1.0.0', archiveSha256: '0'.repeat(64) }] } },
    manifest('glow-kit', '1.2.0'),
    manifest('bad-sum', '1.0.0'),
    download('glow-kit', '1.2.0'),
    download('bad-sum', '1.0.0'),
    { method: 'GET', pathPrefix: `${base}/`, body: { id: 'glow-kit' } },
    { method: 'POST', path: '/api/zindle/install-state', body: { ok: true } },
    { method: 'POST', path: '/api/zindle/sync-check', body: { updates: [] } },
  ];
}

const downloads = async (backend) => (await backend.requests()).filter((request) => request.path.split('?')[0].endsWith('/download')).map((request) => request.path);
const installedIds = async (page) => ((await callCommand(page, 'list_local_skills')).skills ?? []).map((item) => item.id);

test('Zindle installs only a compatible version with its own checksum', async () => {
  const scratch = mkdtempSync(join(tmpdir(), 'kiv-skills-e2e-'));
  const archive = packSkill(scratch, 'glow-kit');
  const backend = await startFakeKivServer();
  try {
    await withDevHost(async ({ host, browser }) => {
      const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1280, height: 860 } });
      const { page } = await openPage(context, pageUrlWith(host, backend));
      await signIn(page, backend, { routes: [conversationListRoute([]), ...zindleRoutes(archive)] });
      await page.evaluate(() => window.__kivDev.stores.workspace.getState().setSettingsOpen(true, 'skills'));
      const dialog = settingsDialog(page);
      await dialog.getByRole('button', { name: en['settings.skills.view.hub'], exact: true }).click();
      const cards = dialog.locator('.kiv-skills-grid[data-view="zindle"] .kiv-skill-card');
      await waitForCount(cards, 4, 'the catalogue cards');
      assert.deepEqual(await dialog.getByRole('radio').allTextContents(), ['All (4)', 'Light (3)', 'Type (1)']);
      assert.equal(await cards.filter({ hasText: 'glow-kit' }).locator('.kiv-skill-badge').textContent(), 'v1.2.0');
      await photograph(page, 'settings-skills-catalogue');

      const card = (id) => dialog.locator(`.kiv-skill-card[data-skill="${id}"]`);

      // The animated preview lies hidden over the cover and fades in while the card is hovered.
      const animated = card('glow-kit').locator('.kiv-skill-preview-animated');
      assert.equal(await animated.getAttribute('src'), ANIMATED_GIF);
      assert.equal(await card('type-kit').locator('.kiv-skill-preview-animated').count(), 0);
      const waitOpacity = (opacity, what) => waitOnElement(animated, (image, value) => getComputedStyle(image).opacity === value, opacity, what);
      await page.mouse.move(0, 0);
      await waitOpacity('0', 'the hidden animated preview');
      await card('glow-kit').hover();
      await waitOpacity('1', 'the animated preview faded in');
      await page.mouse.move(0, 0);
      await waitOpacity('0', 'the animated preview faded out');
      const install = (id) => card(id).getByRole('button', { name: en['settings.skills.install'], exact: true }).click();
      const alert = dialog.locator('.kiv-skills-tab > [role="alert"] .kiv-settings-status-message');
      const waitAlert = (text, what) => waitOnElement(alert, (line, value) => line.textContent === value, text, what);

      // Only incompatible versions, or no checksum anywhere: nothing is downloaded.
      await install('type-kit');
      await waitAlert(en['settings.skills.noInstallableVersion'], 'no installable version of type-kit');
      await install('no-sum');
      await waitAlert(en['settings.skills.noInstallableVersion'], 'no installable version of no-sum');
      assert.deepEqual(await downloads(backend), []);

      // A wrong checksum: the install fails and nothing lands.
      await install('bad-sum');
      await waitAlert(en['settings.skills.installFailed'], 'the failed install');
      assert.ok(!(await installedIds(page)).includes('bad-sum'));

      // Details: the versions with the incompatible one marked and the latest compatible chosen.
      await card('glow-kit').getByRole('button', { name: en['settings.skills.detailsAria'].replace('{name}', 'glow-kit'), exact: true }).click();
      const details = page.locator('dialog[aria-labelledby="skill-details-title"]');
      const versionRows = details.locator('.kiv-skill-details-versions li');
      await waitForCount(versionRows, 3, 'the version rows');
      assert.match(await versionRows.nth(0).textContent(), new RegExp(`^2\\.0\\.0.*${en['settings.skillDetails.needsNewerKiv']}`));
      assert.match(await versionRows.nth(2).textContent(), new RegExp(`^1\\.2\\.0.*${en['settings.skillDetails.compatible']}${en['settings.skillDetails.selected']}$`));
      await details.getByRole('button', { name: en['settings.skillDetails.close'], exact: true }).click();
      await waitForCount(details, 0, 'the details to close');

      // The compatible latest version with its own checksum: installed, enabled, reported.
      await install('glow-kit');
      await waitInNode(async () => (await installedIds(page)).includes('glow-kit'), 'glow-kit installed');
      assert.deepEqual((await downloads(backend)).filter((path) => path.includes('glow-kit')), ['/api/zindle/skills/glow-kit/versions/1.2.0/download']);
      await dialog.getByRole('button', { name: /^Installed/ }).click();
      const toggle = dialog.getByRole('switch', { name: en['settings.skills.disableAria'].replace('{name}', 'glow-kit'), exact: true });
      await waitOnElement(toggle, (element) => element.getAttribute('aria-checked') === 'true', undefined, 'glow-kit listed enabled');
      await waitInNode(async () => (await backend.requests()).some((request) => request.path === '/api/zindle/sync-check' && JSON.parse(request.body).installed.some((item) => item.skillId === 'glow-kit' && item.version === '1.2.0' && item.enabled === true)), 'the sync report');

      // Switching it off alone sends a new report.
      await toggle.click();
      const enableSwitch = dialog.getByRole('switch', { name: en['settings.skills.enableAria'].replace('{name}', 'glow-kit'), exact: true });
      await waitOnElement(enableSwitch, (element) => element.getAttribute('aria-checked') === 'false', undefined, 'glow-kit listed disabled');
      await waitInNode(async () => (await backend.requests()).some((request) => request.path === '/api/zindle/sync-check' && JSON.parse(request.body).installed.some((item) => item.skillId === 'glow-kit' && item.enabled === false)), 'the report of the disabled skill');

      // Zindle switched off by the remote configuration: the catalogue is never asked.
      const catalogReads = async () => (await backend.requests()).filter((request) => request.path.startsWith('/api/zindle/catalog')).length;
      await backend.setScript({ routes: [{ method: 'GET', path: '/api/app/config', body: { zindle: { enabled: false } } }, ...zindleRoutes(archive)] });
      await page.evaluate(() => window.__kivDev.stores.workspace.getState().setSettingsOpen(false));
      const before = await catalogReads();
      await page.evaluate(() => window.__kivDev.stores.workspace.getState().setSettingsOpen(true, 'skills'));
      const hub = dialog.getByRole('button', { name: en['settings.skills.view.hub'], exact: true });
      await waitOnElement(hub, (button) => button.getAttribute('aria-disabled') === 'true', undefined, 'the disabled catalogue button');
      // A status of the tab's own refresh may still replace the line on a busy machine; the
      // press is repeated until its text stands (a loop of presses, so it runs here).
      await waitInNode(async () => {
        await hub.click({ force: true });
        return (await soleText(alert)) === en['settings.skills.hubDisabled'];
      }, 'the disabled Zindle text');
      assert.equal(await catalogReads(), before);
    });
  } finally {
    await backend.stop();
    rmSync(scratch, { recursive: true, force: true });
  }
});
