// A connected After Effects for end-to-end runs: the fake Kiv Runtime of
// tests/fakes/runtime/sdk with the "after-effects-main" scenario (comp 7 "Main" at 24 fps,
// layers "Title" and "BG", the reference tools and the active context), an open project,
// `view_frames` answering a rendered frame (`framePath`, a PNG in the project folder), and a
// process the host's process list takes for After Effects (seen by this test's host only).
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startAfterEffectsStandIn } from './afterEffectsProcess.mjs';
import { openPage } from './browser.mjs';
import { startFakeKivServer } from './fakeKivServer.mjs';
import { withDevHost } from './session.mjs';
import { pageUrlWith, signIn } from './signIn.mjs';
import { conversationListRoute } from './workspace.mjs';

const repository = fileURLToPath(new URL('../../../..', import.meta.url));
const runtimeRoot = join(repository, 'tests/fakes/runtime/sdk');

export function connectedAfterEffects(scratch) {
  const scenario = JSON.parse(readFileSync(join(runtimeRoot, 'scenarios/after-effects-main.json'), 'utf8'));
  const project = { projectName: 'Shot.aep', projectPath: join(scratch, 'Shot.aep'), projectDirectory: scratch, isSaved: true, activeCompName: 'Main' };
  scenario.status = { ok: true, data: { panelConnected: true, aeVersion: '25.0', project } };
  scenario.project = { ok: true, data: project };
  const framePath = join(scratch, 'frames', 'Main_0036.png');
  mkdirSync(join(scratch, 'frames'), { recursive: true });
  writeFileSync(framePath, execFileSync('convert', ['-size', '96x54', 'gradient:#1d2b53-#ff004d', 'png:-']));
  scenario.tools.view_frames = { structured: { ok: true, data: { sheetPath: framePath, frames: [{ comp: { id: 7 }, time: 1.5 }] } } };
  const scenarioPath = join(scratch, 'scenario.json');
  writeFileSync(scenarioPath, JSON.stringify(scenario));
  const afterEffects = startAfterEffectsStandIn(scratch);
  return {
    framePath,
    env: {
      ...afterEffects.env,
      KIV_AE_MCP_SERVER_ROOT: runtimeRoot,
      KIV_NODE_PATH: process.execPath,
      KIV_FAKE_RUNTIME_SCENARIO: scenarioPath,
      KIV_FAKE_RUNTIME_RECORD: join(scratch, 'record.txt'),
    },
    stop: () => afterEffects.stop(),
  };
}

// A signed-in page on a dev host whose After Effects is connected as above, with a scratch
// folder for the project; everything is cleaned up in every case. `run` gets the host, the
// page, its captured bridge calls, the scratch folder and the After Effects double.
export async function withConnectedPage(run, { contextOptions = {} } = {}) {
  const scratch = mkdtempSync(join(tmpdir(), 'kiv-ae-e2e-'));
  const afterEffects = connectedAfterEffects(scratch);
  const backend = await startFakeKivServer();
  try {
    await withDevHost(async ({ host, browser }) => {
      const { page, invokes } = await openPage(await browser.newContext(contextOptions), pageUrlWith(host, backend));
      await signIn(page, backend, { routes: [conversationListRoute([])], onboarded: true });
      await run({ host, page, invokes, scratch, afterEffects });
    }, { env: afterEffects.env });
  } finally {
    afterEffects.stop();
    await backend.stop();
    rmSync(scratch, { recursive: true, force: true });
  }
}
