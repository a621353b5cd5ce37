// The first line a test peer prints on standard output (its address). A starved machine
// can take many seconds to start a sanitizer build; a peer that stays silent for a minute is
// killed, so the test fails at once instead of waiting on it.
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
