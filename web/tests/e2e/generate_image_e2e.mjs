// The page runs generate_image itself: one job created, polled to success at the pace the
// server asks, the image downloaded into the open project's assets, progress reported in
// order; a reference SVG that is not standalone stops it before any job.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { launchBrowser, openPage } from './support/browser.mjs';
import { startDevHost } from './support/devHost.mjs';
import { startFakeKivServer } from './support/fakeKivServer.mjs';
import { LOGO_SVG, pngSize } from './support/images.mjs';

const FAKES = resolve('../tests/fakes');

// The fake runtime reports an open After Effects project in <root>/work.
function projectEnv(root) {
  const work = join(root, 'work');
  mkdirSync(work, { recursive: true });
  writeFileSync(join(root, 'scenario.json'), JSON.stringify({
    project: { ok: true, data: { projectName: 'Shot', projectPath: join(work, 'shot.aep') } },
  }));
  return {
    KIV_AE_MCP_SERVER_ROOT: join(FAKES, 'runtime/sdk'),
    KIV_NODE_PATH: '/usr/bin/node',
    KIV_FAKE_RUNTIME_SCENARIO: join(root, 'scenario.json'),
    KIV_FAKE_RUNTIME_RECORD: join(root, 'runtime-record.txt'),
  };
}

function logoPng(root) {
  const svgPath = join(root, 'work', 'logo.svg');
  writeFileSync(svgPath, LOGO_SVG);
  return execFileSync('rsvg-convert', [svgPath]);
}

// Runs the tool in the page with a config for the fake Kiv-Server; answers the outcome and
// the progress events it reported.
function runInPage(page, backendUrl, args, projectDirectory, callId = 'call-1') {
  return page.evaluate(async ({ baseUrl, toolArguments, folder, id }) => {
    const progress = [];
    const outcome = await window.__kivDev.engine.runGenerateImage(
      { id, arguments: toolArguments },
      {
        backendConfig: { baseUrl, authorizationToken: 'tok', installationId: 'install-1', modelId: 'kiv-lite' },
        localRunId: 'run-1',
        aeProjectDirectory: folder,
        onUiEvent: (event) => progress.push(event),
      },
    );
    return { outcome, progress };
  }, { baseUrl: backendUrl, toolArguments: args, folder: projectDirectory, id: callId });
}

// One host, browser page and fake Kiv-Server for the file; each test scripts its own jobs
// and reads only the requests made after its start.
let backend;
let host;
let browser;
let page;

before(async () => {
  backend = await startFakeKivServer();
  host = await startDevHost({ env: projectEnv });
  browser = await launchBrowser();
  ({ page } = await openPage(await browser.newContext(), host.pageUrl()));
});

after(async () => {
  await browser?.close();
  await host?.stop();
  await backend?.stop();
});

async function requestsSince(count) {
  return (await backend.requests()).slice(count);
}

test('generate_image run by the page: one job, polled to success, the image in the project', async () => {
  const png = logoPng(host.root);
  await backend.setScript({
    routes: [],
    imageJobs: [{ id: 'job-1', pollAfterMs: 500, runningPolls: 1, image: { id: 'img-1', width: 300, height: 150, quality: 'high', pngBase64: png.toString('base64') } }],
  });
  const mark = (await backend.requests()).length;
  const { outcome, progress } = await runInPage(page, backend.origin, { prompt: 'A flat logo', quality: 'high' }, join(host.root, 'work'));

  assert.equal(outcome.status, 'completed', JSON.stringify(outcome));
  const { data } = outcome.output;
  assert.ok(data.path.startsWith(join(host.root, 'work')), data.path);
  assert.match(data.path, /\/assets\//);
  assert.deepEqual(readFileSync(data.path), png);
  assert.deepEqual(pngSize([...readFileSync(data.path)]), { width: 300, height: 150 });
  assert.equal(data.clientJobId, 'run-1:call-1');
  assert.equal(outcome.output.summary, 'Generated an image (high) and saved it locally.');

  const requests = (await requestsSince(mark)).map((request) => `${request.method} ${request.path}`);
  assert.deepEqual(requests.filter((line) => line.startsWith('POST /api/images/jobs')), ['POST /api/images/jobs']);
  assert.deepEqual(requests.filter((line) => line.startsWith('GET /api/images/jobs/')), ['GET /api/images/jobs/job-1', 'GET /api/images/jobs/job-1']);
  assert.deepEqual(progress.map((event) => [event.type, event.phase]), [
    ['tool.progress', 'queued'], ['tool.progress', 'generating'], ['tool.progress', 'generating'], ['tool.progress', 'downloading'],
  ]);
  assert.deepEqual(progress.at(-1).meta, { width: 300, height: 150 });
});

test('a reference SVG with xlink:href stops generate_image before any job', async () => {
  const work = join(host.root, 'work');
  const reference = join(work, 'linked.svg');
  writeFileSync(reference, LOGO_SVG.replace('<svg ', '<svg xmlns:xlink="http://www.w3.org/1999/xlink" ')
    .replace('</svg>', '<a xlink:href="https://example.com"><rect width="1" height="1"/></a></svg>'));
  await backend.setScript({ routes: [], imageJobs: [{ id: 'job-1' }] });
  const mark = (await backend.requests()).length;
  const { outcome } = await runInPage(page, backend.origin, { prompt: 'A flat logo', referencePaths: [reference] }, work, 'call-linked');
  assert.equal(outcome.status, 'failed');
  assert.equal(outcome.output.error.code, 'IMAGE_REFERENCE_FAILED');
  assert.equal(outcome.output.error.message, 'Reference SVG must be standalone and static, without scripts or external resources.');
  assert.deepEqual(outcome.output.execution, { outcome: 'not_started' });
  assert.deepEqual(await requestsSince(mark), []);
  assert.ok(existsSync(reference));
});

test('a job the server failed was not started; a job whose picture cannot be downloaded has an unknown outcome', async () => {
  await backend.setScript({
    routes: [],
    imageJobs: [
      { id: 'job-rejected', pollAfterMs: 500, runningPolls: 1, status: 'failed', error: { code: 'content_policy', message: 'Rejected by the provider' } },
      // Succeeds, but its picture is no image: the download fails after the job exists.
      { id: 'job-broken', pollAfterMs: 500, image: { id: 'img-broken', width: 10, height: 10 } },
    ],
  });
  const mark = (await backend.requests()).length;
  const work = join(host.root, 'work');
  const rejected = (await runInPage(page, backend.origin, { prompt: 'A logo' }, work, 'call-rejected')).outcome;
  assert.equal(rejected.status, 'failed');
  assert.equal(rejected.output.error.code, 'IMAGE_GENERATION_FAILED');
  assert.equal(rejected.output.error.message, 'Rejected by the provider');
  assert.deepEqual(rejected.output.execution, { outcome: 'not_started' });

  const broken = (await runInPage(page, backend.origin, { prompt: 'A logo' }, work, 'call-broken')).outcome;
  assert.equal(broken.status, 'failed');
  assert.equal(broken.output.error.classification, 'unknown_outcome');
  assert.deepEqual(broken.output.execution, { outcome: 'unknown' });
  assert.equal(broken.output.error.details.received.jobId, 'job-broken');
  const created = (await requestsSince(mark)).filter((request) => request.method === 'POST' && request.path === '/api/images/jobs');
  assert.equal(created.length, 2);
});
