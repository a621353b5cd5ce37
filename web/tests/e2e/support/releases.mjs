// A signed release on a loopback HTTPS fake of Kiv-Server, and a signed-in main window of
// an installed development host whose updater trusts that server and one signing key
// (`signedBy` "trusted" signs with it, anything else with another key).
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, openPage } from './browser.mjs';
import { startFakeKivServer } from './fakeKivServer.mjs';
import { startHarnessHost, turnRoutes } from './harnessTurns.mjs';
import { pageUrlWith, signIn } from './signIn.mjs';

export const VERSION = '0.11.0';
export const DOWNLOAD_PATH = '/releases/kiv-linux-x86_64.tar.gz';

function signingKey(dir) {
  mkdirSync(dir, { recursive: true });
  execFileSync('minisign', ['-G', '-W', '-p', join(dir, 'key.pub'), '-s', join(dir, 'key.sec')], { stdio: 'ignore' });
  return { dir, pubkey: readFileSync(join(dir, 'key.pub')).toString('base64') };
}

// A release archive whose program marks its start and runs this build's host, with a few
// MiB of filler so that the download reports progress more than once.
function releaseArchive(dir) {
  const release = join(dir, 'release');
  mkdirSync(join(release, 'resources'), { recursive: true });
  writeFileSync(join(release, 'kiv_dev_host'), `#!/bin/sh\necho KIV_RELEASE_STARTED\nexec '${process.env.KIV_DEV_HOST_BIN}' "$@"\n`, { mode: 0o755 });
  writeFileSync(join(release, 'resources/release-marker.txt'), VERSION);
  writeFileSync(join(release, 'resources/filler.bin'), randomBytes(3 * 1024 * 1024));
  const archive = join(dir, 'kiv-linux-x86_64.tar.gz');
  execFileSync('tar', ['-czf', archive, '-C', release, '.']);
  return archive;
}

function signature(key, archive) {
  const file = `${archive}.${key.dir.split('/').pop()}.minisig`;
  execFileSync('minisign', ['-S', '-s', join(key.dir, 'key.sec'), '-m', archive, '-x', file], { stdio: 'ignore' });
  return readFileSync(file).toString('base64');
}

function releaseRoutes(origin, archive, signed) {
  const manifest = {
    version: VERSION,
    notes: 'Faster and safer.',
    pub_date: '2026-12-01T09:00:00Z',
    platforms: { 'linux-x86_64': { url: `${origin}${DOWNLOAD_PATH}`, signature: signed } },
  };
  return [
    { method: 'GET', pathPrefix: '/api/app/releases/updater/', body: manifest },
    { method: 'GET', path: DOWNLOAD_PATH, bodyFile: archive, contentType: 'application/gzip', chunkBytes: 256 * 1024, chunkGapMs: 40 },
  ];
}

// The update states and the sidebar button's labels the page goes through, kept in the page.
async function recordUpdates(page) {
  await page.evaluate(() => {
    window.__updates = [];
    window.__kivDev.update.subscribeUpdateStatus((status) => window.__updates.push(status));
    window.__labels = [];
    const note = () => {
      const label = document.querySelector('.kiv-update-button')?.getAttribute('aria-label');
      if (label && window.__labels.at(-1) !== label) window.__labels.push(label);
    };
    new MutationObserver(note).observe(document.body, { subtree: true, childList: true, attributes: true });
  });
}

export const updateRecord = (page) => page.evaluate(() => ({ updates: window.__updates, labels: window.__labels }));

export async function withUpdateHost(signedBy, run) {
  const dir = mkdtempSync(join(tmpdir(), 'kiv-e2e-update-'));
  const trusted = signingKey(join(dir, 'trusted'));
  const key = signedBy === 'trusted' ? trusted : signingKey(join(dir, 'other'));
  const archive = releaseArchive(dir);
  const releases = await startFakeKivServer({ routes: [] }, { tlsDir: dir });
  await releases.setScript({ routes: releaseRoutes(releases.origin, archive, signature(key, archive)) });
  const backend = await startFakeKivServer();
  const host = await startHarnessHost({
    installed: true,
    args: [
      '--updater-endpoint', `${releases.origin}/api/app/releases/updater/{{target}}/{{arch}}/{{current_version}}?channel=stable`,
      '--updater-pubkey', trusted.pubkey,
      '--updater-ca-file', releases.certificate,
    ],
  });
  // A browser that cannot start still lets the peers stop, so the file ends.
  let browser;
  try {
    browser = await launchBrowser();
    host.setScript([{ holdUntilFile: host.holdFile('release') }]);
    const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1200, height: 760 } });
    const main = await openPage(context, pageUrlWith(host, backend));
    await signIn(main.page, backend, { routes: turnRoutes() });
    await recordUpdates(main.page);
    const button = main.page.locator('.kiv-update-button');
    await main.page.getByRole('button', { name: `Download Kiv ${VERSION}` }).waitFor({ timeout: 30000 });
    const downloads = async () => (await releases.requests()).filter((request) => request.path === DOWNLOAD_PATH).length;
    await run({ context, host, backend, main, button, downloads });
  } finally {
    await browser?.close();
    await host.stop();
    await backend.stop();
    await releases.stop();
    rmSync(dir, { recursive: true, force: true });
  }
}

