// Memory written while nobody is signed in joins the account that signs in: a file whose
// name the account also has keeps both sets of lines, the other arrives whole, both reach
// Kiv-Server and leave the local account; a Dock without buttons is not adopted.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage } from './support/browser.mjs';
import { startFakeKivServer } from './support/fakeKivServer.mjs';
import { backendMemory, memoryKind, memorySnapshot, putMemoryObject, seedMemory, syncMemory } from './support/memory.mjs';
import { withDevHost } from './support/session.mjs';
import { pageUrlWith, sessionFor, signIn, TEST_USER } from './support/signIn.mjs';

const ACCOUNT = sessionFor(TEST_USER, 'email').accessToken;
const GUEST = '__local__';
const T = '2026-02-01T10:00:00.000Z';
const button = { id: 'b1', name: 'Wiggle', icon: { type: 'text', text: 'W' }, action: { type: 'expression', code: 'wiggle(2, 10)' }, createdAt: T, updatedAt: T };
const ACCOUNT_DOCK = JSON.stringify({ version: 1, updatedAt: T, buttons: [button] });
// Not in the normalised member order, so any rewrite of it would show.
const GUEST_DOCK = '{"buttons":[],"updatedAt":"2026-03-01T00:00:00.000Z","version":1}';

test('guest memory joins the account at sign-in; an empty guest Dock stays', async () => {
  const backend = await startFakeKivServer();
  try {
    await withDevHost(async ({ host, browser }) => {
      await seedMemory(backend, ACCOUNT, memoryKind('shared.md'), 1, '# Shared\naccount line\n');
      await seedMemory(backend, ACCOUNT, 'dock', 1, ACCOUNT_DOCK);
      const { page } = await openPage(await browser.newContext({ locale: 'en-US' }), pageUrlWith(host, backend));
      await putMemoryObject(page, GUEST, 'memory/shared.md', '# Shared\nguest line\n');
      await putMemoryObject(page, GUEST, 'memory/guest.md', 'only the guest\n');
      await putMemoryObject(page, GUEST, 'dock', GUEST_DOCK);
      const before = await memorySnapshot(page, GUEST);
      assert.deepEqual(Object.keys(before.files).sort(), ['dock', 'memory/guest.md', 'memory/shared.md']);

      await signIn(page, backend);
      await syncMemory(page);
      const shared = '# Shared\nguest line\naccount line\n';
      const account = await memorySnapshot(page, TEST_USER.id);
      assert.equal(account.files['memory/shared.md'], shared);
      assert.equal(account.files['memory/guest.md'], 'only the guest\n');
      assert.deepEqual(JSON.parse(account.files.dock).buttons, [button]);
      const records = await backendMemory(backend, ACCOUNT);
      assert.equal(records[memoryKind('shared.md')].content, shared);
      assert.equal(records[memoryKind('guest.md')].content, 'only the guest\n');
      assert.deepEqual(records.dock, { version: 1, content: ACCOUNT_DOCK });

      const guest = await memorySnapshot(page, GUEST);
      assert.deepEqual(Object.keys(guest.files), ['dock']);
      assert.equal(guest.files.dock, GUEST_DOCK);
    });
  } finally {
    await backend.stop();
  }
});
