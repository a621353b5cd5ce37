// Configures a fresh release build folder and checks, for each program that stages resources,
// that what its resource folder links to is made by a build of that program alone, then makes
// exactly those files and starts the harness script through the staged link.
//
//   node program_built_alone.mjs SOURCE_DIR
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readlinkSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, relative, resolve } from 'node:path';
import { createInterface } from 'node:readline';

const source = resolve(process.argv[2] ?? '.');
const PROGRAMS = ['kiv_desktop', 'kiv_dev_host'];

function linksBelow(folder) {
  const links = [];
  for (const entry of readdirSync(folder, { withFileTypes: true })) {
    const path = join(folder, entry.name);
    if (entry.isSymbolicLink()) links.push(path);
    else if (entry.isDirectory() && entry.name !== 'node_modules') links.push(...linksBelow(path));
  }
  return links;
}

const dangling = (links) => links.filter((link) => !existsSync(link));

// Where a link points, made absolute against the link's own folder.
const linkTarget = (link) => resolve(join(link, '..'), readlinkSync(link));

// The build edges that consume `path`, as ninja's graph names them.
function consumersOf(build, path) {
  const answer = execFileSync('ninja', ['-C', build, '-t', 'query', path], { encoding: 'utf8' });
  const outputs = answer.split('\n  outputs:')[1] ?? '';
  return outputs.split('\n').map((line) => line.trim()).filter(Boolean);
}

// Whether building `program` builds `path`: a walk up the graph from the file to the target.
function programMakes(build, program, path) {
  const seen = new Set();
  const queue = [path];
  while (queue.length > 0) {
    const node = queue.shift();
    if (node === program) return true;
    if (seen.has(node)) continue;
    seen.add(node);
    queue.push(...consumersOf(build, node));
  }
  return false;
}

// Starts a session in the harness script and resolves with the first event it writes.
function harnessHello(script) {
  return new Promise((resolvePromise, reject) => {
    const child = spawn(process.execPath, [script], { stdio: ['pipe', 'pipe', 'inherit'] });
    child.on('error', reject);
    child.on('exit', (code) => reject(new Error(`the harness script ended (${code}) before it answered`)));
    createInterface({ input: child.stdout }).once('line', (line) => {
      child.removeAllListeners('exit');
      child.stdin.end();
      resolvePromise(JSON.parse(line));
    });
    child.stdin.write(`${JSON.stringify({ type: 'session.start', config: { sessionId: 'probe' } })}\n`);
  });
}

test('a program built alone in a fresh folder has whole resources and a harness script that answers', async () => {
  const build = mkdtempSync(join(tmpdir(), 'kiv-fresh-build-'));
  try {
    execFileSync('cmake', ['-S', source, '-B', build, '-G', 'Ninja', '-DCMAKE_BUILD_TYPE=Release', '-DKIV_SANITIZE=OFF'], { stdio: 'ignore' });
    for (const program of PROGRAMS) {
      const resources = join(build, 'src/bin', program, 'resources');
      const links = linksBelow(resources);
      const missing = dangling(links).map(linkTarget);
      for (const target of missing) {
        assert.ok(programMakes(build, program, relative(build, target)), `a build of ${program} alone does not make ${relative(build, target)}`);
      }
      if (missing.length > 0) execFileSync('ninja', ['-C', build, ...missing.map((target) => relative(build, target))], { stdio: 'ignore' });
      assert.deepEqual(dangling(links), [], `${program}: links left dangling`);

      const script = join(resources, 'KivSidecar/dist/main.js');
      assert.ok(existsSync(script), `${program} stages no harness script`);
      const hello = await harnessHello(script);
      assert.deepEqual([hello.type, hello.sessionId], ['session.ready', 'probe'], `${program}: ${JSON.stringify(hello)}`);
    }
  } finally {
    rmSync(build, { recursive: true, force: true });
  }
});
