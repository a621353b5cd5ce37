// The fake Kiv Runtime of tests/fakes/runtime/sdk reporting a connected panel and an open
// project, with a process the host's process list takes for After Effects.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startAfterEffectsStandIn } from './afterEffectsProcess.mjs';

const repository = fileURLToPath(new URL('../../../..', import.meta.url));

// Writes the scenario into `scratch` and starts the stand-in process; answers the dev host's
// environment and a stop function for the process.
export function fakeRuntimeWithProject(scratch, project) {
  const scenario = join(scratch, 'scenario.json');
  writeFileSync(scenario, JSON.stringify({
    status: { ok: true, data: { panelConnected: true, aeVersion: '25.0', project } },
    project: { ok: true, data: project },
  }));
  const afterEffects = startAfterEffectsStandIn(scratch);
  return {
    env: {
      ...afterEffects.env,
      KIV_AE_MCP_SERVER_ROOT: join(repository, 'tests/fakes/runtime/sdk'),
      KIV_NODE_PATH: process.execPath,
      KIV_FAKE_RUNTIME_SCENARIO: scenario,
      KIV_FAKE_RUNTIME_RECORD: join(scratch, 'record.txt'),
    },
    stop: () => afterEffects.stop(),
  };
}
