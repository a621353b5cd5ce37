// The scripted loopback Kiv-Server of tests/fakes/kiv_server (the program kiv_fake_server),
// the same fake the core's own tests use.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';

export async function startFakeKivServer(script = { routes: [] }) {
  assert.ok(process.env.KIV_FAKE_SERVER_BIN, 'KIV_FAKE_SERVER_BIN must name the kiv_fake_server program');
  const child = spawn(process.env.KIV_FAKE_SERVER_BIN, [], { stdio: ['ignore', 'pipe', 'inherit'] });
  const first = await Promise.race([
    new Promise((resolve) => createInterface({ input: child.stdout }).once('line', resolve)),
    new Promise((_, reject) => setTimeout(() => reject(new Error('kiv_fake_server printed nothing')), 10000)),
  ]);
  const [tag, origin] = first.split(' ');
  assert.equal(tag, 'KIV_FAKE_SERVER');
  const server = {
    origin,
    async setScript(next) {
      const response = await fetch(`${origin}/__fake/script`, { method: 'PUT', body: JSON.stringify(next) });
      assert.equal(response.status, 200, await response.text());
    },
    requests: async () => (await fetch(`${origin}/__fake/requests`)).json(),
    // The multipart parts received so far, their bytes in Base64.
    uploads: async () => (await fetch(`${origin}/__fake/uploads`)).json(),
    async stop() {
      if (child.exitCode === null) {
        child.kill('SIGTERM');
        await new Promise((resolve) => child.once('exit', resolve));
      }
    },
  };
  await server.setScript(script);
  return server;
}
