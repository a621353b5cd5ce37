#!/usr/bin/env node
// Checks the page's floor plan: every import between two modules of web/src (type-only,
// re-exports and dynamic imports included) goes from a higher layer to a lower one, or
// stays inside one area, and no modules import each other directly or in a loop.
// Usage: node scripts/checkLayers.mjs [src folder]; exits 1 and lists every finding.
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';
import { readImportGraph } from './importGraph.mjs';
import { PAGE_LAYERS } from './pageLayers.mjs';

// The area a module belongs to: the longest path of the layer table that names the module
// itself or a folder holding it.
export function areaFor(module, layers = PAGE_LAYERS) {
  let best = null;
  layers.forEach((entries, rank) => {
    for (const entry of entries) {
      const area = typeof entry === 'string' ? entry : entry.area;
      const paths = typeof entry === 'string' ? [entry] : entry.paths;
      for (const path of paths) {
        const matches = module === path || module.startsWith(`${path}/`);
        if (matches && (!best || path.length > best.path.length)) best = { area, rank, path };
      }
    }
  });
  return best;
}

// Imports that break the order: into a higher layer, or across to another area of the
// same layer. Modules no entry covers are findings too, so a new folder takes a place, and
// so are imports of files outside the source folder that the table does not name.
export function wrongWayImports(graph, layers = PAGE_LAYERS) {
  const findings = [];
  for (const module of graph.modules) {
    if (!areaFor(module, layers)) findings.push(`${module}: belongs to no layer of the page`);
  }
  for (const edge of graph.edges) {
    const from = areaFor(edge.from, layers);
    const to = areaFor(edge.to, layers);
    // A module outside the source folder is no module of the graph: only the table places it.
    if (!to && edge.to.startsWith('../')) findings.push(`${edge.from}:${edge.line}: imports ${edge.to}, outside the page and of no layer`);
    if (!from || !to || from.area === to.area || to.rank < from.rank) continue;
    const where = to.rank === from.rank ? 'beside' : 'above';
    findings.push(`${edge.from}:${edge.line}: imports ${edge.to}, of ${to.area}, a layer ${where} ${from.area}`);
  }
  return findings;
}

// Every group of modules that import one another in a loop (Tarjan's strongly connected
// components), each listed once in path order.
export function importCycles(graph) {
  const next = new Map(graph.modules.map((module) => [module, new Set()]));
  for (const edge of graph.edges) next.get(edge.from)?.add(edge.to);
  const index = new Map();
  const low = new Map();
  const stack = [];
  const onStack = new Set();
  const cycles = [];
  let counter = 0;
  for (const root of graph.modules) {
    if (index.has(root)) continue;
    // Iterative depth-first walk: deep import chains must not exhaust the call stack.
    const walk = [{ module: root, targets: null }];
    while (walk.length > 0) {
      const frame = walk[walk.length - 1];
      if (frame.targets === null) {
        index.set(frame.module, counter);
        low.set(frame.module, counter);
        counter += 1;
        stack.push(frame.module);
        onStack.add(frame.module);
        frame.targets = [...(next.get(frame.module) ?? [])];
      }
      const target = frame.targets.shift();
      if (target !== undefined) {
        if (!index.has(target)) walk.push({ module: target, targets: null });
        else if (onStack.has(target)) low.set(frame.module, Math.min(low.get(frame.module), index.get(target)));
        continue;
      }
      walk.pop();
      const parent = walk[walk.length - 1];
      if (parent) low.set(parent.module, Math.min(low.get(parent.module), low.get(frame.module)));
      if (low.get(frame.module) !== index.get(frame.module)) continue;
      const component = [];
      let member;
      do {
        member = stack.pop();
        onStack.delete(member);
        component.push(member);
      } while (member !== frame.module);
      const selfImport = next.get(frame.module)?.has(frame.module);
      if (component.length > 1 || selfImport) cycles.push(component.sort());
    }
  }
  return cycles.sort((a, b) => a[0].localeCompare(b[0]));
}

export function layerFindings(graph, layers = PAGE_LAYERS) {
  const findings = wrongWayImports(graph, layers);
  for (const cycle of importCycles(graph)) findings.push(`import cycle: ${cycle.join(' <-> ')}`);
  return findings;
}

function main() {
  const here = dirname(fileURLToPath(import.meta.url));
  const srcRoot = process.argv[2] ?? join(here, '..', 'src');
  const graph = readImportGraph(srcRoot);
  const findings = layerFindings(graph);
  if (findings.length === 0) {
    console.log(`page layers: ${graph.modules.length} modules, ${graph.edges.length} imports, all in order`);
    return;
  }
  for (const finding of findings) console.error(finding);
  console.error(`page layers: ${findings.length} finding(s); the order is in web/scripts/pageLayers.mjs and ARCHITECTURE.md`);
  process.exitCode = 1;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) main();
