#!/usr/bin/env node
// Lists the page's functions longer than a limit: every function declaration, function
// expression, arrow function and method in web/src (tests left out), longest first, with
// its length in lines from its first line to its last.
// Usage: node scripts/functionLengths.mjs [limit, default 150] [src folder]
import { readFileSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';
import { listSources } from './importGraph.mjs';

const limit = Number(process.argv[2] ?? 150);
const root = process.argv[3] ?? join(dirname(fileURLToPath(import.meta.url)), '..', 'src');

function functionName(node) {
  if (node.name) return node.name.getText();
  const parent = node.parent;
  if (parent && (ts.isVariableDeclaration(parent) || ts.isPropertyAssignment(parent))) return parent.name.getText();
  return '(anonymous)';
}

const found = [];
for (const file of listSources(root)) {
  const source = ts.createSourceFile(file, readFileSync(file, 'utf8'), ts.ScriptTarget.Latest, true);
  const visit = (node) => {
    if (ts.isFunctionLike(node) && 'body' in node && node.body) {
      const first = source.getLineAndCharacterOfPosition(node.getStart(source)).line;
      const last = source.getLineAndCharacterOfPosition(node.getEnd()).line;
      const lines = last - first + 1;
      if (lines > limit) found.push({ lines, where: `${relative(root, file)}:${first + 1}`, name: functionName(node) });
    }
    ts.forEachChild(node, visit);
  };
  visit(source);
}
found.sort((a, b) => b.lines - a.lines);
for (const { lines, where, name } of found) console.log(`${String(lines).padStart(5)}  ${name}  ${where}`);
process.exitCode = found.length > 0 ? 1 : 0;
