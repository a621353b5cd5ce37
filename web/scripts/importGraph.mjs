// Reads the import graph of the page's modules (web/src): every static, type-only,
// re-export and dynamic import between two source files, found by TypeScript's own
// pre-processor so comments and strings never count.
import { readdirSync, readFileSync, existsSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve, sep } from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const ts = require('typescript');

const SOURCE_EXTENSIONS = ['.ts', '.tsx'];
const RESOLVE_SUFFIXES = ['', '.ts', '.tsx', '.d.ts', '/index.ts', '/index.tsx'];

function isTestFile(path) {
  return /\.test\.tsx?$/.test(path);
}

export function listSources(dir) {
  const found = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) found.push(...listSources(path));
    else if (SOURCE_EXTENSIONS.some((ext) => entry.name.endsWith(ext)) && !isTestFile(entry.name)) found.push(path);
  }
  return found;
}

function resolveRelative(fromFile, specifier) {
  const base = resolve(dirname(fromFile), specifier);
  for (const suffix of RESOLVE_SUFFIXES) {
    const candidate = base + suffix;
    if (existsSync(candidate) && statSync(candidate).isFile()) return candidate;
  }
  return null;
}

// The module's name as the rules see it: its path under src, with '/' separators.
export function moduleName(srcRoot, file) {
  return relative(srcRoot, file).split(sep).join('/');
}

// Every edge between two source modules of srcRoot: { from, to, line } with module names.
// Imports of packages and of non-source files (styles, JSON, fonts) are not edges.
export function readImportGraph(srcRoot) {
  const edges = [];
  const modules = listSources(srcRoot).map((file) => moduleName(srcRoot, file)).sort();
  for (const module of modules) {
    const file = join(srcRoot, module);
    const text = readFileSync(file, 'utf8');
    const { importedFiles } = ts.preProcessFile(text, true, true);
    for (const imported of importedFiles) {
      if (!imported.fileName.startsWith('.')) continue;
      const target = resolveRelative(file, imported.fileName);
      if (!target || !SOURCE_EXTENSIONS.some((ext) => target.endsWith(ext))) continue;
      const line = text.slice(0, imported.pos).split('\n').length;
      edges.push({ from: module, to: moduleName(srcRoot, target), line });
    }
  }
  return { modules, edges };
}
