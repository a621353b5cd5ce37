// The scripted loopback Kiv-Server of tests/fakes/kiv_server (the program kiv_fake_server),
// the same fake the core's own tests use.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { request as httpsRequest } from 'node:https';
import { join } from 'node:path';
import { bannerOf, stopPeer } from './peerProcess.mjs';

// A fetch of the fake's own routes over HTTPS, trusting only the fake's certificate.
function fetchTrusting(ca) {
  return (url, { method = 'GET', body } = {}) =>
    new Promise((resolve, reject) => {
      const call = httpsRequest(url, { method, ca }, (response) => {
        const parts = [];
        response.on('data', (part) => parts.push(part));
        response.on('end', () => {
          const text = Buffer.concat(parts).toString('utf8');
          resolve({ status: response.statusCode, text: async () => text, json: async () => JSON.parse(text) });
        });
      });
      call.on('error', reject);
      call.end(body);
    });
}

// With `tlsDir` the fake serves HTTPS with a certificate it makes there (`certificate`).
export async function startFakeKivServer(script = { routes: [] }, { tlsDir } = {}) {
  assert.ok(process.env.KIV_FAKE_SERVER_BIN, 'KIV_FAKE_SERVER_BIN must name the kiv_fake_server program');
  const child = spawn(process.env.KIV_FAKE_SERVER_BIN, tlsDir ? ['--tls-dir', tlsDir] : [], { stdio: ['ignore', 'pipe', 'inherit'] });
  const first = await bannerOf(child, 'kiv_fake_server');
  const [tag, origin] = first.split(' ');
  assert.equal(tag, 'KIV_FAKE_SERVER');
  const certificate = tlsDir ? join(tlsDir, 'cert.pem') : undefined;
  const fetch = certificate ? fetchTrusting(readFileSync(certificate)) : globalThis.fetch;
  const server = {
    origin,
    certificate,
    async setScript(next) {
      const response = await fetch(`${origin}/__fake/script`, { method: 'PUT', body: JSON.stringify(next) });
      assert.equal(response.status, 200, await response.text());
    },
    requests: async () => (await fetch(`${origin}/__fake/requests`)).json(),
    // The multipart parts received so far, their bytes in Base64.
    uploads: async () => (await fetch(`${origin}/__fake/uploads`)).json(),
    async stop() {
      await stopPeer(child);
    },
  };
  await server.setScript(script);
  return server;
}
