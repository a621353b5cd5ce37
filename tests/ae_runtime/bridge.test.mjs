// The runtime's bridge: who may talk to it, and the record through which the panel finds it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';

const runtimeMain = path.resolve('resources/KivTools/ae-mcp-server/src/runtime/main.js');
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const startRuntime = async (bridgeDir) => {
  const child = spawn(process.execPath, [runtimeMain], { env: { ...process.env, KIV_AE_BRIDGE_DIR: bridgeDir }, stdio: ['pipe', 'pipe', 'inherit'] });
  const recordPath = path.join(bridgeDir, 'runtime-bridge.json');
  for (let i = 0; i < 600; i++) {
    try {
      const record = JSON.parse(fs.readFileSync(recordPath, 'utf8'));
      if (record.pid === child.pid) return { child, record };
    } catch {
      // not written yet
    }
    await sleep(50);
  }
  throw new Error('runtime-bridge.json did not appear');
};

const stopRuntime = (child) =>
  new Promise((resolve) => {
    child.on('exit', resolve);
    child.stdin.end();
  });

// One raw request, so Host, Origin and Content-Length are exactly what the case says.
const request = ({ port, method = 'GET', path: urlPath = '/v1/next', headers = {}, body }) =>
  new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path: urlPath, headers: { Host: `127.0.0.1:${port}`, ...headers }, setHost: false, agent: false }, (res) => {
      const chunks = [];
      res.on('data', (chunk) => chunks.push(chunk));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks).toString('utf8') }));
    });
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });

test('the bridge refuses strangers and answers the panel', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kiv-bridge-'));
  const bridgeDir = path.join(dir, 'Kiv/Dorvane_Bridge');
  const { child, record } = await startRuntime(bridgeDir);
  try {
    assert.equal(record.protocol, 'kiv-bridge/1');
    assert.match(record.token, /^[0-9a-f]{64}$/);
    assert.equal(fs.statSync(path.join(bridgeDir, 'runtime-bridge.json')).mode & 0o777, 0o600);
    assert.equal(fs.statSync(bridgeDir).mode & 0o777, 0o700);
    const port = record.port;
    const bearer = `Bearer ${record.token}`;
    const hello = JSON.stringify({ panelVersion: '1.0.0', protocol: 'kiv-bridge/1', aeVersion: '24.3' });
    const cases = [
      { name: 'no token', status: 401, headers: {} },
      { name: 'wrong token', status: 401, headers: { Authorization: `Bearer ${'0'.repeat(64)}` } },
      { name: 'token of another length', status: 401, headers: { Authorization: 'Bearer short' } },
      { name: 'foreign origin', status: 403, headers: { Authorization: bearer, Origin: 'http://evil.example' } },
      { name: 'localhost page origin', status: 403, headers: { Authorization: bearer, Origin: `http://127.0.0.1:${port}` } },
      { name: 'other host name', status: 403, headers: { Authorization: bearer, Host: `localhost:${port}` } },
      { name: 'other port', status: 403, headers: { Authorization: bearer, Host: `127.0.0.1:${port + 1}` } },
      { name: 'oversized body', status: 413, method: 'POST', path: '/v1/result',
        headers: { Authorization: bearer, 'Content-Length': String(64 * 1024 * 1024 + 1) } },
      { name: 'hello without origin', status: 200, method: 'POST', path: '/v1/hello', headers: { Authorization: bearer }, body: hello },
      { name: 'hello from a file page', status: 200, method: 'POST', path: '/v1/hello', headers: { Authorization: bearer, Origin: 'file://' }, body: hello, cors: 'file://' },
      { name: 'hello from an opaque origin', status: 200, method: 'POST', path: '/v1/hello', headers: { Authorization: bearer, Origin: 'null' }, body: hello, cors: 'null' },
      { name: 'preflight of the panel', status: 204, method: 'OPTIONS', path: '/v1/next', headers: { Origin: 'null' }, cors: 'null' },
      { name: 'result for no job', status: 404, method: 'POST', path: '/v1/result', headers: { Authorization: bearer }, body: JSON.stringify({ jobId: 'x', envelope: { ok: true } }) },
    ];
    for (const entry of cases) {
      const answer = await request({ port, method: entry.method, path: entry.path, headers: entry.headers, body: entry.body });
      assert.equal(answer.status, entry.status, entry.name);
      assert.equal(answer.headers['access-control-allow-origin'], entry.cors, `${entry.name}: CORS`);
    }
  } finally {
    await stopRuntime(child);
  }
  assert.equal(fs.existsSync(path.join(bridgeDir, 'runtime-bridge.json')), false, 'the record is removed at exit');
  fs.rmSync(dir, { recursive: true, force: true });
});

test('a restarted runtime has a new token and the old one is refused', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kiv-bridge-'));
  const bridgeDir = path.join(dir, 'bridge');
  const first = await startRuntime(bridgeDir);
  await stopRuntime(first.child);
  const second = await startRuntime(bridgeDir);
  try {
    assert.notEqual(second.record.token, first.record.token);
    const port = second.record.port;
    const old = await request({ port, method: 'POST', path: '/v1/hello', headers: { Authorization: `Bearer ${first.record.token}` }, body: '{}' });
    assert.equal(old.status, 401);
    const current = await request({ port, method: 'POST', path: '/v1/hello', headers: { Authorization: `Bearer ${second.record.token}` }, body: '{}' });
    assert.equal(current.status, 200);
  } finally {
    await stopRuntime(second.child);
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('a report that asks for the next job is answered with it, or with no content once the poll ends', async () => {
  const { JobBroker } = await import('../../resources/KivTools/ae-mcp-server/src/runtime/job_broker.js');
  const { startBridgeServer } = await import('../../resources/KivTools/ae-mcp-server/src/runtime/bridge_server.js');
  const broker = new JobBroker();
  const token = 'f'.repeat(64);
  const { server, port } = await startBridgeServer({ broker, token, runtimeVersion: 'test', log: () => {}, longPollMs: 300 });
  try {
    const headers = { Authorization: `Bearer ${token}` };
    const report = (jobId, extra = {}) =>
      request({ port, method: 'POST', path: '/v1/result', headers, body: JSON.stringify({ jobId, envelope: { ok: true, toolName: 'x', jobId }, ...extra }) });
    const first = broker.submit({ tool: 'get_project_info', args: {}, timeoutMs: 5000 });
    const second = broker.submit({ tool: 'set_property', args: { value: 1 }, timeoutMs: 5000 });
    const polled = await request({ port, headers });
    assert.equal(polled.status, 200);
    const firstJob = JSON.parse(polled.body);
    assert.equal(firstJob.tool, 'get_project_info');

    // The first job's envelope reaches its caller, and the same answer hands over the second job.
    const handed = await report(firstJob.jobId, { next: true });
    assert.equal((await first).jobId, firstJob.jobId);
    assert.equal(handed.status, 200);
    const secondJob = JSON.parse(handed.body);
    assert.deepEqual([secondJob.tool, secondJob.args], ['set_property', { value: 1 }]);

    // Nothing queued: the report's answer is an ordinary long poll that ends without content.
    const idle = await report(secondJob.jobId, { next: true });
    assert.equal((await second).jobId, secondJob.jobId);
    assert.equal(idle.status, 204);

    // A report for no job is refused at once, with or without the ask; without it, a taken
    // report is only acknowledged.
    assert.equal((await report('none', { next: true })).status, 404);
    const third = broker.submit({ tool: 'get_project_info', args: {}, timeoutMs: 5000 });
    const thirdJob = JSON.parse((await request({ port, headers })).body);
    const plain = await report(thirdJob.jobId);
    assert.deepEqual([plain.status, JSON.parse(plain.body)], [200, { ok: true }]);
    assert.equal((await third).jobId, thirdJob.jobId);
  } finally {
    server.close();
  }
});
