// The include-layer check: it names every include that does not go downward in a small
// tree, and finds none in the program's own sources.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { layerViolations, readLayerOrder, repositoryViolations } from './include_layers.mjs';

const ORDER = readLayerOrder(`Layers:

\`\`\`layers
base
api: app/handle.hpp app/registry.hpp
runtime store
files
app
bin
\`\`\`
`);

// Each file of the small tree with the includes it holds.
const TREE = {
  'base/text.hpp': ['<string>', '"base/json.hpp"'],
  'base/json.hpp': ['"runtime/spec.hpp"'], // wrong way
  'app/handle.hpp': ['"base/json.hpp"', '"app/registry.hpp"'],
  'app/registry.hpp': ['"app/table.hpp"'], // the interface reaching into its folder
  'app/table.hpp': ['"files/state.hpp"', '"app/handle.hpp"'],
  'runtime/spec.hpp': ['"app/handle.hpp"', '"base/text.hpp"'],
  'runtime/spec.cpp': ['"runtime/spec.hpp"', '"app/table.hpp"', '"store/rows.hpp"', '"httplib.h"'],
  'store/rows.hpp': [],
  'files/state.hpp': ['"runtime/spec.hpp"', '"store/rows.hpp"'],
  'bin/tool/main.cpp': ['"helper.hpp"', '"files/state.hpp"', '"mystery/thing.hpp"'],
  'bin/tool/helper.hpp': [],
  'mystery/thing.hpp': [],
};

function withTree(tree, body) {
  const root = mkdtempSync(join(tmpdir(), 'include-layers-'));
  try {
    for (const [path, includes] of Object.entries(tree)) {
      const file = join(root, path);
      mkdirSync(dirname(file), { recursive: true });
      writeFileSync(file, `#pragma once\n${includes.map((name) => `#include ${name}\n`).join('')}`);
    }
    return body(root);
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
}

test('wrong-way and peer includes, the interface reaching its folder and unknown folders are named', () => {
  const violations = withTree(TREE, (root) => layerViolations(root, ORDER));
  assert.deepEqual(violations, [
    'src/app/registry.hpp:2: api includes app/table.hpp (app), which is not below it',
    'src/base/json.hpp:2: base includes runtime/spec.hpp (runtime), which is not below it',
    'src/bin/tool/main.cpp:4: includes mystery/thing.hpp, whose folder mystery is not in the layer order',
    'src/mystery/thing.hpp: folder mystery is not in the layer order',
    'src/runtime/spec.cpp:3: runtime includes app/table.hpp (app), which is not below it',
    'src/runtime/spec.cpp:4: runtime includes store/rows.hpp (store), which is not below it',
  ]);
});

test('an ARCHITECTURE.md without a layers block is an error', () => {
  assert.throws(() => readLayerOrder('# Architecture\n'), /no ```layers block/);
});

test('the program includes only downward, apart from the documented interface', () => {
  const violations = repositoryViolations(resolve(import.meta.dirname, '../..'));
  assert.deepEqual(violations, [], violations.join('\n'));
});
