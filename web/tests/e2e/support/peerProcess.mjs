// A test peer's process: the first line it prints on standard output (its address), and its
// end. A starved machine can take many seconds to start a sanitizer build; a peer that stays
// silent for a minute, or does not end within half a minute of being asked, is killed, so
// the test reports its own failure instead of hanging.
import { createInterface } from 'node:readline';

const BANNER_WAIT_MS = 60000;

// Every line of standard output goes into `kept`; resolves with the first one.
export function bannerOf(child, what, kept = []) {
  const lines = createInterface({ input: child.stdout });
  lines.on('line', (line) => kept.push(line));
  let timer;
  return Promise.race([
    new Promise((resolve) => lines.once('line', resolve)),
    new Promise((_, reject) => {
      timer = setTimeout(() => {
        child.kill('SIGKILL');
        reject(new Error(`${what} printed nothing`));
      }, BANNER_WAIT_MS);
    }),
  ]).finally(() => clearTimeout(timer));
}

const STOP_WAIT_MS = 30000;

export async function stopPeer(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const ended = new Promise((resolve) => child.once('exit', resolve));
  child.kill('SIGTERM');
  const timer = setTimeout(() => child.kill('SIGKILL'), STOP_WAIT_MS);
  await ended;
  clearTimeout(timer);
}
