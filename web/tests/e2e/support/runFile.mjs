// Runs one end-to-end file under `node --test`, passing its output through. When the file
// fails because Chromium itself went away beneath it, which no page can cause, the file runs
// once more; any other failure stands.
import { spawn } from 'node:child_process';

// What Playwright reports when a browser process crashed ("Target crashed") or ended and
// left its log ("Browser logs:"); a page a test closed itself reports neither.
const BROWSER_ENDED = /Target crashed|Browser logs:/;

function runOnce(file) {
  return new Promise((resolve) => {
    const child = spawn(process.execPath, ['--test', file], { stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    for (const [from, to] of [[child.stdout, process.stdout], [child.stderr, process.stderr]]) {
      from.on('data', (chunk) => {
        output += chunk;
        to.write(chunk);
      });
    }
    child.on('exit', (code, signal) => resolve({ failed: code !== 0 || signal !== null, output }));
  });
}

const file = process.argv[2];
let run = await runOnce(file);
if (run.failed && BROWSER_ENDED.test(run.output)) {
  console.log(`# ${file}: Chromium went away beneath it; running the file once more`);
  run = await runOnce(file);
}
process.exitCode = run.failed ? 1 : 0;
