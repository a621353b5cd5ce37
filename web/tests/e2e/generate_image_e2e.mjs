// The page runs generate_image itself: one job created, polled to success at the pace the
// server asks, the image downloaded into the open project's assets, progress reported in
// order; a reference SVG that is not standalone stops it before any job.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { openPage } from './support/browser.mjs';
import { startFakeKivServer } from './support/fakeKivServer.mjs';
import { LOGO_SVG, pngSize } from './support/images.mjs';
import { withDevHost } from './support/session.mjs';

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
function runInPage(page, backendUrl, args, projectDirectory) {
  return page.evaluate(async ({ baseUrl, toolArguments, folder }) => {
    const progress = [];
    const outcome = await window.__kivDev.engine.runGenerateImage(
      { id: 'call-1', arguments: toolArguments },
      {
        backendConfig: { baseUrl, authorizationToken: 'tok', installationId: 'install-1', modelId: 'kiv-lite' },
        localRunId: 'run-1',
        aeProjectDirectory: folder,
        onUiEvent: (event) => progress.push(event),
      },
    );
    return { outcome, progress };
  }, { baseUrl: backendUrl, toolArguments: args, folder: projectDirectory });
}

test('generate_image run by the page: one job, polled to success, the image in the project', async () => {
  const backend = await startFakeKivServer();
  try {
    await withDevHost(async ({ host, browser }) => {
      const png = logoPng(host.root);
      await backend.setScript({
        routes: [],
        imageJobs: [{ id: 'job-1', pollAfterMs: 500, runningPolls: 1, image: { id: 'img-1', width: 300, height: 150, quality: 'high', pngBase64: png.toString('base64') } }],
      });
      const { page } = await openPage(await browser.newContext(), host.pageUrl());
      const { outcome, progress } = await runInPage(page, backend.origin, { prompt: 'A flat logo', quality: 'high' }, join(host.root, 'work'));

      assert.equal(outcome.status, 'completed', JSON.stringify(outcome));
      const { data } = outcome.output;
      assert.ok(data.path.startsWith(join(host.root, 'work')), data.path);
      assert.match(data.path, /\/assets\//);
      assert.deepEqual(readFileSync(data.path), png);
      assert.deepEqual(pngSize([...readFileSync(data.path)]), { width: 300, height: 150 });
      assert.equal(data.clientJobId, 'run-1:call-1');
      assert.equal(outcome.output.summary, 'Generated an image (high) and saved it locally.');

      const requests = (await backend.requests()).map((request) => `${request.method} ${request.path}`);
      assert.deepEqual(requests.filter((line) => line.startsWith('POST /api/images/jobs')), ['POST /api/images/jobs']);
      assert.deepEqual(requests.filter((line) => line.startsWith('GET /api/images/jobs/')), ['GET /api/images/jobs/job-1', 'GET /api/images/jobs/job-1']);
      assert.deepEqual(progress.map((event) => [event.type, event.phase]), [
        ['tool.progress', 'queued'], ['tool.progress', 'generating'], ['tool.progress', 'generating'], ['tool.progress', 'downloading'],
      ]);
      assert.deepEqual(progress.at(-1).meta, { width: 300, height: 150 });
    }, { env: projectEnv });
  } finally {
    await backend.stop();
  }
});

test('a reference SVG with xlink:href stops generate_image before any job', async () => {
  const backend = await startFakeKivServer();
  try {
    await withDevHost(async ({ host, browser }) => {
      const work = join(host.root, 'work');
      const reference = join(work, 'linked.svg');
      writeFileSync(reference, LOGO_SVG.replace('<svg ', '<svg xmlns:xlink="http://www.w3.org/1999/xlink" ')
        .replace('</svg>', '<a xlink:href="https://example.com"><rect width="1" height="1"/></a></svg>'));
      await backend.setScript({ routes: [], imageJobs: [{ id: 'job-1' }] });
      const { page } = await openPage(await browser.newContext(), host.pageUrl());
      const { outcome } = await runInPage(page, backend.origin, { prompt: 'A flat logo', referencePaths: [reference] }, work);
      assert.equal(outcome.status, 'failed');
      assert.equal(outcome.output.error.code, 'IMAGE_REFERENCE_FAILED');
      assert.equal(outcome.output.error.message, 'Reference SVG must be standalone and static, without scripts or external resources.');
      assert.deepEqual(outcome.output.execution, { outcome: 'not_started' });
      assert.deepEqual(await backend.requests(), []);
      assert.ok(existsSync(reference));
    }, { env: projectEnv });
  } finally {
    await backend.stop();
  }
});
