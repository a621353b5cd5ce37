// A process the core's process list takes for After Effects, seen only by the hosts of one
// test: it is linked into a folder of the test's own, which the host reads instead of /proc
// (KIV_PROCESS_LIST_ROOT), so tests with and without After Effects run side by side.
import { spawn } from 'node:child_process';
import { mkdirSync, symlinkSync } from 'node:fs';
import { join } from 'node:path';

export function startAfterEffectsStandIn(scratch) {
  const processes = join(scratch, 'processes');
  mkdirSync(processes, { recursive: true });
  const child = spawn('bash', ['-c', 'exec -a AfterFX.exe sleep 600'], { stdio: 'ignore' });
  symlinkSync(`/proc/${child.pid}`, join(processes, String(child.pid)));
  return {
    env: { KIV_PROCESS_LIST_ROOT: processes },
    stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
    },
  };
}
