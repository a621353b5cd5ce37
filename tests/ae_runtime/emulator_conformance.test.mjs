// The emulator against After Effects' published scripting guide: every ES3 probe file of
// tests/fakes/ae/conformance runs inside the emulator as After Effects would run it, and
// each probe it leaves in `conformanceResults` must pass.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';
import { createHostContext } from '../fakes/ae/host_context.js';

const folder = path.resolve('tests/fakes/ae/conformance');
const acorn = createRequire(path.resolve('tests/fakes/ae/package.json'))('acorn');
const probeFiles = fs.readdirSync(folder).filter((name) => name.endsWith('.jsx'));

test('the probe files are plain ES3, as After Effects runs them', () => {
  assert.ok(probeFiles.length > 0);
  for (const name of probeFiles) {
    assert.doesNotThrow(() => acorn.parse(fs.readFileSync(path.join(folder, name), 'utf8'), { ecmaVersion: 3, allowReserved: 'never' }), name);
  }
});

for (const name of probeFiles) {
  test(`the emulator passes ${name}`, async (t) => {
    const { context, runFile } = createHostContext({ fixture: { project: { items: [] } } });
    runFile(path.join(folder, name));
    const results = context.conformanceResults;
    assert.ok(Array.isArray(results) && results.length > 0, 'the file leaves its results');
    for (const result of results) {
      await t.test(result.name, () => assert.ok(result.passed, result.message));
    }
  });
}
