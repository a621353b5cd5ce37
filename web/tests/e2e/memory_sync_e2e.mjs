// Memory synchronisation between the core's files and Kiv-Server: a file edited on both
// sides holds the merge on both, with nothing written on the next run; a line changed on
// both sides keeps both, local first; a remote deletion removes an unchanged file; a local
// deletion is sent at the synced version, or, when the backend changed the file meanwhile,
// is dropped and the file returns.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage } from './support/browser.mjs';
import { startFakeKivServer } from './support/fakeKivServer.mjs';
import { backendMemory, deleteMemory, memoryKind, memorySnapshot, seedMemory, syncMemory, writeMemory } from './support/memory.mjs';
import { withDevHost } from './support/session.mjs';
import { pageUrlWith, sessionFor, signIn, TEST_USER } from './support/signIn.mjs';

const ACCOUNT = sessionFor(TEST_USER, 'email').accessToken;
const NOTES = memoryKind('notes.md');
const BASE = '# Notes\n\nIntro line.\n\n```jsx\napp.beginUndoGroup("x");\n```\n\nLast line.\n';
const LOCAL = '# Notes\n\nIntro line.\nAdded here.\n\n```jsx\napp.beginUndoGroup("x");\n```\n\nLast line.\n';
const REMOTE = '# Notes\n\nIntro line.\n\n```jsx\napp.beginUndoGroup("x");\n```\n\nLast line.\nAdded remotely.\n';
const MERGED = '# Notes\n\nIntro line.\nAdded here.\n\n```jsx\napp.beginUndoGroup("x");\n```\n\nLast line.\nAdded remotely.\n';

const localFile = async (page, name) => (await memorySnapshot(page, TEST_USER.id)).files[`memory/${name}`];
const writesSince = async (backend, mark) =>
  (await backend.requests()).slice(mark).filter((r) => r.path.startsWith('/api/memory/') && r.method !== 'GET')
    .map((r) => `${r.method} ${r.path} ${r.body}`);

test('edits on both sides merge on both; deletions follow the synced version', async () => {
  const backend = await startFakeKivServer();
  try {
    await withDevHost(async ({ host, browser }) => {
      await seedMemory(backend, ACCOUNT, NOTES, 1, BASE);
      const { page } = await openPage(await browser.newContext({ locale: 'en-US' }), pageUrlWith(host, backend));
      await signIn(page, backend);
      await syncMemory(page);
      assert.equal(await localFile(page, 'notes.md'), BASE);

      // A local edit and a remote one: both sides hold the merge, and the next run writes nothing.
      await seedMemory(backend, ACCOUNT, NOTES, 2, REMOTE);
      await writeMemory(page, TEST_USER.id, 'notes.md', LOCAL);
      await syncMemory(page);
      assert.equal(await localFile(page, 'notes.md'), MERGED);
      assert.deepEqual((await backendMemory(backend, ACCOUNT))[NOTES], { version: 3, content: MERGED });
      let mark = (await backend.requests()).length;
      await syncMemory(page);
      assert.deepEqual(await writesSince(backend, mark), []);
      assert.ok((await backend.requests()).slice(mark).some((r) => r.method === 'GET' && r.path === `/api/memory/${NOTES}`));

      // One line changed on both sides: both kept, the local one first.
      await seedMemory(backend, ACCOUNT, NOTES, 4, MERGED.replace('Intro line.', 'Intro line, remote.'));
      await writeMemory(page, TEST_USER.id, 'notes.md', MERGED.replace('Intro line.', 'Intro line, local.'));
      await syncMemory(page);
      const both = MERGED.replace('Intro line.', 'Intro line, local.\nIntro line, remote.');
      assert.equal(await localFile(page, 'notes.md'), both);
      assert.deepEqual((await backendMemory(backend, ACCOUNT))[NOTES], { version: 5, content: both });

      // A remote deletion removes the unchanged file.
      await seedMemory(backend, ACCOUNT, NOTES, 6, null);
      await syncMemory(page);
      assert.equal(await localFile(page, 'notes.md'), undefined);

      // A local deletion goes out at the synced version.
      const GONE = memoryKind('gone.md');
      const BACK = memoryKind('back.md');
      await seedMemory(backend, ACCOUNT, GONE, 1, 'gone\n');
      await seedMemory(backend, ACCOUNT, BACK, 1, 'back\n');
      await syncMemory(page);
      assert.equal(await localFile(page, 'gone.md'), 'gone\n');
      assert.equal(await localFile(page, 'back.md'), 'back\n');
      mark = (await backend.requests()).length;
      await deleteMemory(page, TEST_USER.id, 'gone.md', 'gone\n');
      await syncMemory(page);
      assert.deepEqual(await writesSince(backend, mark), [`DELETE /api/memory/${GONE} {"version":1}`]);
      assert.deepEqual((await backendMemory(backend, ACCOUNT))[GONE], { version: 2, content: null });
      assert.deepEqual((await memorySnapshot(page, TEST_USER.id)).deletions, {});

      // With a remote edit meanwhile, nothing is deleted and the file returns.
      await seedMemory(backend, ACCOUNT, BACK, 2, 'back\nedited remotely\n');
      mark = (await backend.requests()).length;
      await deleteMemory(page, TEST_USER.id, 'back.md', 'back\n');
      await syncMemory(page);
      assert.deepEqual(await writesSince(backend, mark), []);
      assert.equal(await localFile(page, 'back.md'), 'back\nedited remotely\n');
      assert.deepEqual((await memorySnapshot(page, TEST_USER.id)).deletions, {});
    });
  } finally {
    await backend.stop();
  }
});
