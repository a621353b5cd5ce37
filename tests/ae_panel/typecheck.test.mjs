// The panel's scripts checked against the published declarations of After Effects'
// ExtendScript API (types-for-adobe), with the declarations' own ES3 library and no DOM:
// every member and call the panel uses must exist in the After Effects version the
// manifest names, with a matching signature.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';

const here = path.dirname(fileURLToPath(import.meta.url));
const panelDir = path.resolve(here, '../../resources/KivTools/ae-cep-extension');

const readConfig = () => {
  const parsed = ts.getParsedCommandLineOfConfigFile(path.join(here, 'tsconfig.json'), {}, {
    ...ts.sys,
    onUnRecoverableConfigFileDiagnostic: (diagnostic) => assert.fail(ts.flattenDiagnosticMessageText(diagnostic.messageText, '\n')),
  });
  assert.deepEqual(parsed.errors, []);
  return parsed;
};

const describe = (diagnostic) => {
  const text = ts.flattenDiagnosticMessageText(diagnostic.messageText, '\n');
  if (!diagnostic.file) return text;
  const { line, character } = diagnostic.file.getLineAndCharacterOfPosition(diagnostic.start);
  return `${path.relative(panelDir, diagnostic.file.fileName)}:${line + 1}:${character + 1} ${text}`;
};

test('the check covers every script After Effects runs, against the version the manifest names', () => {
  const config = readConfig();
  const checked = config.fileNames.filter((name) => name.endsWith('.jsx')).map((name) => path.relative(panelDir, name)).sort();
  const shipped = ['host.jsx', ...fs.readdirSync(path.join(panelDir, 'host')).filter((name) => name.endsWith('.jsx')).map((name) => `host/${name}`)].sort();
  assert.deepEqual(checked, shipped);
  const floor = /<Host Name="AEFT" Version="\[([0-9.]+),/.exec(fs.readFileSync(path.join(panelDir, 'CSXS/manifest.xml'), 'utf8'))[1];
  const declarations = config.fileNames.find((name) => name.includes('types-for-adobe/AfterEffects/'));
  assert.equal(path.basename(path.dirname(declarations)), floor, 'the declarations are those of the lowest version the manifest accepts');
  assert.equal(config.options.noLib, true, 'no standard library: only the declarations\' own ES3 one');
});

test('the panel scripts pass the check', () => {
  const config = readConfig();
  const program = ts.createProgram(config.fileNames, config.options);
  const diagnostics = [...program.getGlobalDiagnostics(), ...program.getSemanticDiagnostics(), ...program.getSyntacticDiagnostics()];
  assert.deepEqual(diagnostics.map(describe), []);
});

// Each line is a mistake the check must catch: ES5+ library calls, the DOM, members After
// Effects lacks and calls with a wrong signature. (Date.now is ExtendScript's own, so it is
// no probe.)
test('the check refuses what After Effects cannot run', () => {
  const probes = [
    ['Array.prototype.forEach (ES5)', 'function kivProbeA(list) { [1, 2].forEach(function (x) { return x; }); }', /'forEach' does not exist/],
    ['JSON (not in ExtendScript)', 'function kivProbeB() { return JSON.stringify({}); }', /Cannot find name 'JSON'/],
    ['Object.keys (ES5)', 'function kivProbeC() { return Object.keys({}); }', /'keys' does not exist/],
    ['String.prototype.trim (ES5)', "function kivProbeD() { return ' a '.trim(); }", /'trim' does not exist/],
    ['the DOM', 'function kivProbeF() { return document.title; }', /Cannot find name 'document'/],
    ['a member After Effects lacks', '/** @param {AVLayer} layer */\nfunction kivProbeG(layer) { return layer.trackMatte; }', /'trackMatte' does not exist on type 'AVLayer'/],
    ['a wrong signature', '/** @param {CompItem} comp */\nfunction kivProbeH(comp) { return comp.layers.addSolid([1, 1, 1], "Solid"); }', /Expected 5-6 arguments, but got 2/],
    ['a missing application member', 'function kivProbeI() { return app.fontList; }', /'fontList' does not exist on type 'Application'/],
  ];
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kiv-panel-probe-'));
  try {
    const files = probes.map(([, source], index) => {
      const file = path.join(dir, `probe-${index}.jsx`);
      fs.writeFileSync(file, source + '\n');
      return file;
    });
    const config = readConfig();
    const declarationFiles = config.fileNames.filter((name) => name.endsWith('.d.ts'));
    const program = ts.createProgram([...declarationFiles, ...files], config.options);
    probes.forEach(([what, , reason], index) => {
      const found = program.getSemanticDiagnostics(program.getSourceFile(files[index])).map(describe);
      assert.ok(found.some((text) => reason.test(text)), `${what}: ${JSON.stringify(found)}`);
    });
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
