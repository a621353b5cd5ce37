// Every match name the panel's scripts use is one After Effects' scripting guide lists
// (ae-guide-matchnames.json names the guide's pages and commit it was read from): the
// names in its string literals, in property lookups, in names put together from a prefix,
// and in the example paths of its hints.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import * as acorn from 'acorn';

const here = path.dirname(fileURLToPath(import.meta.url));
const panelDir = path.resolve(here, '../../resources/KivTools/ae-cep-extension');
const guide = JSON.parse(fs.readFileSync(path.join(here, 'ae-guide-matchnames.json'), 'utf8'));
const guideNames = new Set(guide.entries.map((entry) => entry.matchName));

const LOOKUPS = new Set(['property', 'addProperty', 'canAddProperty']);
const isText = (node) => node && node.type === 'Literal' && typeof node.value === 'string';

const walk = (node, visit) => {
  if (!node || typeof node.type !== 'string') return;
  visit(node);
  for (const key of Object.keys(node)) {
    const child = node[key];
    if (Array.isArray(child)) child.forEach((item) => walk(item, visit));
    else if (child && typeof child === 'object' && typeof child.type === 'string') walk(child, visit);
  }
};

// The texts a variable can hold when every declaration of it starts it with a text or a
// choice between texts; null when one does not.
const textsOf = (declarations, name) => {
  const inits = declarations.get(name);
  if (!inits) return null;
  const texts = [];
  for (const init of inits) {
    if (isText(init)) texts.push(init.value);
    else if (init && init.type === 'ConditionalExpression' && isText(init.consequent) && isText(init.alternate)) texts.push(init.consequent.value, init.alternate.value);
    else return null;
  }
  return texts;
};

// The match names one script uses, each with its line, and the lookups it makes by a name
// that is no match name.
const usedMatchNames = (source) => {
  const ast = acorn.parse(source, { ecmaVersion: 3, locations: true });
  const declarations = new Map();
  walk(ast, (node) => {
    if (node.type === 'VariableDeclarator') declarations.set(node.id.name, [...(declarations.get(node.id.name) ?? []), node.init]);
  });
  const used = [];
  const prefixes = new Set();
  walk(ast, (node) => {
    if (node.type === 'BinaryExpression' && node.operator === '+' && node.left.type === 'Identifier' && isText(node.right)) {
      const heads = textsOf(declarations, node.left.name);
      if (heads && heads.some((head) => head.startsWith('ADBE '))) {
        heads.forEach((head) => prefixes.add(head));
        heads.forEach((head) => used.push({ name: head + node.right.value, line: node.loc.start.line }));
      }
    }
  });
  walk(ast, (node) => {
    if (isText(node)) {
      if (node.value.startsWith('ADBE ') && !prefixes.has(node.value)) used.push({ name: node.value, line: node.loc.start.line });
      for (const quoted of node.value.matchAll(/"(ADBE [^"]*)"/g)) used.push({ name: quoted[1], line: node.loc.start.line });
    }
    if (node.type === 'CallExpression' && node.callee.type === 'MemberExpression' && !node.callee.computed &&
        LOOKUPS.has(node.callee.property.name) && isText(node.arguments[0]) && !node.arguments[0].value.startsWith('ADBE ')) {
      used.push({ name: node.arguments[0].value, line: node.loc.start.line });
    }
  });
  return used;
};

const unlisted = (source) => usedMatchNames(source).filter(({ name }) => !guideNames.has(name));

test('the guide data is whole and names its source', () => {
  assert.match(guide.source, /after-effects-scripting-guide/);
  assert.match(guide.commit, /^[0-9a-f]{40}$/);
  assert.equal(guideNames.size, guide.count);
});

test('every match name the panel uses is one the guide lists', () => {
  const scripts = ['host.jsx', ...fs.readdirSync(path.join(panelDir, 'host')).filter((name) => name.endsWith('.jsx')).map((name) => `host/${name}`)];
  let count = 0;
  const missing = [];
  for (const script of scripts) {
    const source = fs.readFileSync(path.join(panelDir, script), 'utf8');
    count += usedMatchNames(source).length;
    for (const { name, line } of unlisted(source)) missing.push(`${script}:${line} ${JSON.stringify(name)}`);
  }
  assert.ok(count > 40, `only ${count} match names found`);
  assert.deepEqual(missing, []);
});

test('the check finds the names it must', () => {
  const table = [
    ['an unknown literal', "layer.property('ADBE Transform Groups');", ['ADBE Transform Groups']],
    ['a lookup by display name', "layer.property('ADBE Transform Group').property('Opacity');", ['Opacity']],
    ['a prefix with a wrong suffix', "var prefix = rect ? 'ADBE Vector Rect ' : 'ADBE Vector Ellipse ';\nitem.property(prefix + 'Sise');", ['ADBE Vector Rect Sise', 'ADBE Vector Ellipse Sise']],
    ['a hint\'s example path', "kivFail('X', 'No.', 'Name it as {\"matchNamePath\": [\"ADBE Transform Group\", \"ADBE Opacityy\"]}.');", ['ADBE Opacityy']],
    ['names the guide lists', "var prefix = 'ADBE Vector Rect ';\nitem.property(prefix + 'Size');\nlayer.property('ADBE Transform Group').property('ADBE Opacity');", []],
  ];
  for (const [what, source, expected] of table) {
    assert.deepEqual(unlisted(source).map(({ name }) => name).sort(), expected.sort(), what);
  }
});
