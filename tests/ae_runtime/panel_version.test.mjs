// The panel tells the runtime which After Effects it runs in by After Effects' own version
// text, which names the build; CEP's host version is only the fallback.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { baseFixture, startAeSession } from './support/ae_session.mjs';

test('the connection answer carries After Effects\' own version', async () => {
  const session = await startAeSession({ fixture: { ...baseFixture(), aeVersion: '25.1x29' }, cepVersion: '25.1.0' });
  try {
    const connection = await session.call('check_ae_connection');
    assert.equal(connection.data.connected, true);
    assert.equal(connection.data.aeVersion, '25.1x29');
    assert.match(connection.summary, /After Effects 25\.1x29 is connected/);
  } finally {
    await session.close();
  }
});
