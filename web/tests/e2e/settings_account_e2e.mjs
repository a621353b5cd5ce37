// The Account tab against the real core: a nickname is saved trimmed, and only when it
// changed; an avatar reaches Kiv-Server as one multipart "file" part with its bytes intact
// and shows in the header; a file one byte over 10 MiB, or a PDF, sends nothing. (The
// 10 MiB boundary itself is a page rule with its own unit test: a 10 MiB file crosses the
// bridge as a 37 MB JSON array, which the sanitizer build parses for minutes.)
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { openPage, waitOnElement } from './support/browser.mjs';
import { startFakeKivServer } from './support/fakeKivServer.mjs';
import { withDevHost } from './support/session.mjs';
import { pageUrlWith, signIn, TEST_USER } from './support/signIn.mjs';
import { en, settingsDialog } from './support/workspaceDialogs.mjs';

const AVATAR_URL = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==';
const profile = (extra = {}) => ({ id: TEST_USER.id, email: TEST_USER.email, nickname: TEST_USER.nickname, status: 'active', ...extra });
const MIB10 = 10 * 1024 * 1024;
const SENT_SIZE = 256 * 1024;

function imageBytes(size) {
  const bytes = Buffer.alloc(size);
  for (let i = 0; i < size; i += 1) bytes[i] = (i * 131 + 7) & 0xff;
  return bytes;
}

test('nickname saved trimmed; an avatar uploads whole, larger files and PDFs send nothing', async () => {
  const backend = await startFakeKivServer();
  try {
    await withDevHost(async ({ host, browser }) => {
      const context = await browser.newContext({ locale: 'en-US' });
      const { page } = await openPage(context, pageUrlWith(host, backend));
      await signIn(page, backend, {
        routes: [
          { method: 'PATCH', path: '/api/profile', body: profile({ nickname: 'Mia' }) },
          { method: 'POST', path: '/api/profile/avatar', body: profile({ nickname: 'Mia', avatarUrl: AVATAR_URL }) },
        ],
      });
      await page.evaluate(() => window.__kivDev.stores.workspace.getState().setSettingsOpen(true, 'user'));
      const dialog = settingsDialog(page);
      const nickname = dialog.getByRole('textbox', { name: en['settings.profile.nickname'] });
      await waitOnElement(nickname, (input) => input.value === 'Ada' && !input.matches(':disabled'), undefined, 'the loaded profile');

      const patches = async () => (await backend.requests()).filter((request) => request.method === 'PATCH' && request.path === '/api/profile');
      await nickname.fill(' Mia ');
      await nickname.blur();
      await dialog.getByText(en['settings.saved']).waitFor();
      assert.equal(await nickname.inputValue(), 'Mia');
      assert.deepEqual((await patches()).map((request) => JSON.parse(request.body)), [{ nickname: 'Mia' }]);
      await nickname.focus();
      await nickname.blur();
      assert.equal((await patches()).length, 1);
      assert.equal(await dialog.locator('.kiv-settings-account-name').textContent(), 'Mia');

      const input = dialog.getByTestId('avatar-file');
      const sent = imageBytes(SENT_SIZE);
      await input.setInputFiles({ name: 'portrait.png', mimeType: 'image/png', buffer: sent });
      // Waiting on the screen: listing the uploads moves the whole file each time.
      await dialog.locator(`.kiv-settings-profile-header img[src="${AVATAR_URL}"]`).waitFor({ timeout: 60000 });
      const uploads = await backend.uploads();
      assert.equal(uploads.length, 1);
      const [upload] = uploads;
      assert.equal(upload.path, '/api/profile/avatar');
      assert.equal(upload.parts.length, 1);
      const [part] = upload.parts;
      assert.deepEqual({ name: part.name, filename: part.filename, contentType: part.contentType, size: part.size }, { name: 'file', filename: 'portrait.png', contentType: 'image/png', size: SENT_SIZE });
      assert.equal(createHash('sha256').update(Buffer.from(part.base64, 'base64')).digest('hex'), createHash('sha256').update(sent).digest('hex'));

      await input.setInputFiles({ name: 'big.png', mimeType: 'image/png', buffer: imageBytes(MIB10 + 1) });
      await dialog.getByRole('alert').filter({ hasText: en['settings.avatar.tooLarge'] }).waitFor();
      await input.setInputFiles({ name: 'notes.pdf', mimeType: 'application/pdf', buffer: Buffer.from('%PDF-1.4\n') });
      await dialog.getByRole('alert').filter({ hasText: en['settings.avatar.imagesOnly'] }).waitFor();
      assert.equal((await backend.uploads()).length, 1);
    });
  } finally {
    await backend.stop();
  }
});
