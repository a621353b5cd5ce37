// The fake Kiv Runtime of tests/fakes/runtime/sdk reporting a connected panel and an open
// project, with a process the core's process list takes for After Effects.
import { spawn } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const repository = fileURLToPath(new URL('../../../..', import.meta.url));

// Writes the scenario into `scratch` and starts the stand-in process; answers the dev host's
// environment and a stop function for the process.
export function fakeRuntimeWithProject(scratch, project) {
  const scenario = join(scratch, 'scenario.json');
  writeFileSync(scenario, JSON.stringify({
    status: { ok: true, data: { panelConnected: true, aeVersion: '25.0', project } },
    project: { ok: true, data: project },
  }));
  const afterEffects = spawn('bash', ['-c', 'exec -a AfterFX.exe sleep 120'], { stdio: 'ignore' });
  return {
    env: {
      KIV_AE_MCP_SERVER_ROOT: join(repository, 'tests/fakes/runtime/sdk'),
      KIV_NODE_PATH: process.execPath,
      KIV_FAKE_RUNTIME_SCENARIO: scenario,
      KIV_FAKE_RUNTIME_RECORD: join(scratch, 'record.txt'),
    },
    stop: () => afterEffects.kill('SIGKILL'),
  };
}
