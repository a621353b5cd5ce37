#!/usr/bin/env node
// Lists the page's longest functions: every function declaration, function expression, arrow
// function and method of web/src (test files left out), longest first, with its length in
// lines from its first line to its last.
// Usage: node scripts/functionLengths.mjs [minimum lines, default 100] [src folder]
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const require = createRequire(import.meta.url);
const ts = require('typescript');

function listSources(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return listSources(path);
    return /\.tsx?$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name) ? [path] : [];
  });
}

// The name a function is known by: its own, or the variable or property holding it.
function nameOf(node, source) {
  if (node.name) return node.name.getText(source);
  let holder = node.parent;
  if (holder && ts.isCallExpression(holder)) holder = holder.parent;
  if (holder && (ts.isVariableDeclaration(holder) || ts.isPropertyAssignment(holder))) return holder.name.getText(source);
  return '(anonymous)';
}

export function functionLengths(srcDir) {
  const found = [];
  for (const file of listSources(srcDir)) {
    const source = ts.createSourceFile(file, readFileSync(file, 'utf8'), ts.ScriptTarget.Latest, true);
    const visit = (node) => {
      if (ts.isFunctionDeclaration(node) || ts.isFunctionExpression(node) || ts.isArrowFunction(node) || ts.isMethodDeclaration(node)) {
        const first = source.getLineAndCharacterOfPosition(node.getStart(source)).line;
        const last = source.getLineAndCharacterOfPosition(node.end).line;
        found.push({ lines: last - first + 1, file: relative(srcDir, file), line: first + 1, name: nameOf(node, source) });
      }
      ts.forEachChild(node, visit);
    };
    visit(source);
  }
  return found.sort((a, b) => b.lines - a.lines);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const minimum = Number(process.argv[2] ?? 100);
  const srcDir = process.argv[3] ?? join(dirname(fileURLToPath(import.meta.url)), '..', 'src');
  for (const entry of functionLengths(srcDir).filter((item) => item.lines >= minimum)) {
    console.log(`${String(entry.lines).padStart(4)}  ${entry.file}:${entry.line}  ${entry.name}`);
  }
}
