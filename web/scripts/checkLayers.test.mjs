import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { readImportGraph } from './importGraph.mjs';
import { areaFor, importCycles, layerFindings } from './checkLayers.mjs';

const LAYERS = [['base'], ['bridge'], [{ area: 'contracts', paths: ['feature/hooks.ts'] }], ['feature', 'other'], ['main.tsx']];

let root;
function sources(files, srcFolder = '') {
  root = mkdtempSync(join(tmpdir(), 'page-layers-'));
  for (const [path, text] of Object.entries(files)) {
    mkdirSync(dirname(join(root, path)), { recursive: true });
    writeFileSync(join(root, path), text);
  }
  return readImportGraph(join(root, srcFolder));
}

afterEach(() => {
  if (root) rmSync(root, { recursive: true, force: true });
  root = undefined;
});

describe('page layer check', () => {
  it('reads every kind of import between source files, and nothing else', () => {
    const graph = sources({
      'main.tsx': "import './styles.css';\nimport { a } from './feature/a';\nimport React from 'react';\n",
      'feature/a.ts': "import type { B } from '../bridge/b';\nexport * from './c';\nconst late = () => import('../base/d');\n// import { x } from '../other/x';\nconst text = \"from '../other/x'\";\n",
      'feature/c.ts': 'export const c = 1;\n',
      'bridge/b.ts': 'export type B = number;\n',
      'base/d.ts': 'export const d = 1;\n',
      'other/x.ts': 'export const x = 1;\n',
      'feature/a.test.ts': "import { x } from '../other/x';\n",
    });
    expect(graph.modules).not.toContain('feature/a.test.ts');
    expect(graph.edges.map((edge) => `${edge.from} -> ${edge.to}:${edge.line}`)).toEqual([
      'feature/a.ts -> bridge/b.ts:1',
      'feature/a.ts -> feature/c.ts:2',
      'feature/a.ts -> base/d.ts:3',
      'main.tsx -> feature/a.ts:2',
    ]);
  });

  it('places a module by the longest path naming it', () => {
    expect(areaFor('feature/hooks.ts', LAYERS)).toMatchObject({ area: 'contracts', rank: 2 });
    expect(areaFor('feature/deep/a.ts', LAYERS)).toMatchObject({ area: 'feature', rank: 3 });
    expect(areaFor('featureless/a.ts', LAYERS)).toBeNull();
  });

  it('finds upward, sideways and unplaced imports, type-only ones included', () => {
    const graph = sources({
      'bridge/b.ts': "import type { F } from '../feature/f';\n",
      'feature/f.ts': "import { o } from '../other/o';\nimport { h } from './hooks';\nexport type F = 1;\n",
      'feature/hooks.ts': "import { b } from '../bridge/b';\n",
      'other/o.ts': 'export const o = 1;\n',
      'stray/s.ts': 'export const s = 1;\n',
    });
    expect(layerFindings(graph, LAYERS)).toEqual([
      'stray/s.ts: belongs to no layer of the page',
      'bridge/b.ts:1: imports feature/f.ts, of feature, a layer above bridge',
      'feature/f.ts:1: imports other/o.ts, of other, a layer beside feature',
      'import cycle: bridge/b.ts <-> feature/f.ts <-> feature/hooks.ts',
    ]);
  });

  it('places shared modules outside the source folder only by the table', () => {
    const graph = sources({
      'src/feature/f.ts': "import { r } from '../../rules/plan';\nimport { s } from '../../stray/s';\n",
      'rules/plan.ts': 'export const r = 1;\n',
      'stray/s.ts': 'export const s = 1;\n',
    }, 'src');
    expect(graph.modules).toEqual(['feature/f.ts']);
    expect(layerFindings(graph, [[{ area: 'rules', paths: ['../rules'] }], ...LAYERS])).toEqual([
      'feature/f.ts:2: imports ../stray/s.ts, outside the page and of no layer',
    ]);
  });

  it('reports each loop once, however long', () => {
    const graph = sources({
      'feature/a.ts': "import { b } from './b';\n",
      'feature/b.ts': "import type { C } from './c';\n",
      'feature/c.ts': "import { a } from './a';\nexport type C = 1;\n",
      'feature/d.ts': "import { a } from './a';\n",
      'feature/self.ts': "import { self } from './self';\n",
    });
    expect(importCycles(graph)).toEqual([['feature/a.ts', 'feature/b.ts', 'feature/c.ts'], ['feature/self.ts']]);
  });
});
