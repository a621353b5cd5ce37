// host.jsx as After Effects would run it: ES3 only, no JSON object, every tool answering
// its envelope on the emulator's fixture project.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { loadHost } from '../fakes/ae/host_context.js';

const panelDir = path.resolve('resources/KivTools/ae-cep-extension');
const acorn = createRequire(path.resolve('tests/fakes/ae/package.json'))('acorn');
const fixture = JSON.parse(fs.readFileSync('tests/fakes/ae/fixture.json', 'utf8'));

const dispatch = (host, tool, args) => JSON.parse(host.evalHostScript(`kivDispatch(${JSON.stringify(JSON.stringify({ jobId: 'j', tool, args }))})`));

// Every script After Effects runs: host.jsx and the tool families it loads from host/.
const panelScripts = () => ['host.jsx', ...fs.readdirSync(path.join(panelDir, 'host')).filter((name) => name.endsWith('.jsx')).map((name) => `host/${name}`)];

test('every panel script is ES3 without preprocessor lines', () => {
  const scripts = panelScripts();
  assert.ok(scripts.length > 1);
  for (const script of scripts) {
    const source = fs.readFileSync(path.join(panelDir, script), 'utf8');
    assert.doesNotThrow(() => acorn.parse(source, { ecmaVersion: 3, allowReserved: 'never' }), script);
    assert.equal(/^\s*#/m.test(source), false, script);
  }
  const loaded = /var files = \[([^\]]*)\]/.exec(fs.readFileSync(path.join(panelDir, 'host.jsx'), 'utf8'))[1].match(/'[^']+'/g).map((name) => `host/${name.slice(1, -1)}`);
  assert.deepEqual(loaded.sort(), scripts.slice(1).sort(), 'host.jsx loads every file of host/');
});

test('every tool answers its envelope on the fixture', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kiv-host-'));
  const saved = { ...structuredClone(fixture), project: { ...structuredClone(fixture.project), path: path.join(dir, 'shot.aep') } };
  fs.writeFileSync(path.join(dir, 'shot.aep'), JSON.stringify(saved.project));
  const events = [];
  const host = loadHost({ panelDir, fixture: saved, record: (event) => events.push(event) });
  const main = { comp: { name: 'Main' } };
  const table = [
    ['get_project_info', {}, (d) => d.projectPath === path.join(dir, 'shot.aep') && d.isSaved && d.numItems === 5 && d.activeCompName === 'Main'],
    ['get_project', { detail: 'info' }, (d) => d.projectDirectory === dir && d.directory === dir],
    ['get_active_context', {}, (d) => d.activeComp.id === 1 && d.currentTime === 1.5 && d.selectedLayers[0].id === 101 &&
      d.selectedProperties[0].matchNamePath.join('/') === 'ADBE Transform Group/ADBE Position' && d.selectedKeyframes[0].keyIndex === 2 && d.selectedKeyframes[0].time === 1],
    ['get_comp_tree', { detail: 'with-expressions' }, (d) => d.comp.numLayers === 4 && d.comp.frameRate === 24 &&
      d.layers.map((l) => l.type).join() === 'text,null,solid,footage' && d.layers[1].threeD && d.layers[0].expressionProperties.length === 1],
    ['get_comp', { target: main }, (d) => d.comp.width === 1920 && d.comp.duration === 4],
    ['get_layer', { target: { comp: { id: 1 }, layer: { name: 'Controls' } } }, (d) => d.layer.id === 102 && d.layer.transform.Opacity === 100],
    ['get_project_tree', {}, (d) => d.root.children.length === 4 && d.root.children[1].children[0].name === 'plate.png'],
    ['find_layer', { name: 'itl', matchMode: 'contains' }, (d) => d.count === 1 && d.matches[0].layer.id === 101 && !d.ambiguous],
    ['find_project_item', { item: { name: 'plate.png' }, type: 'footage' }, (d) => d.existed && d.item.id === 3],
    ['get_layer_property_tree', { compName: 'Main', layerIndex: 1, maxDepth: 2, includeExpressions: true }, (d) =>
      d.tree[1].children[0].childrenTruncated === true && d.tree[0].children[1].expression === 'wiggle(2, 20)'],
    ['open_comp', { target: { comp: { name: 'Unused' } } }, (d) => d.comp.id === 4],
    ['select_layers', { target: main, layers: [{ index: 3, name: 'Background' }], mode: 'replace' }, (d) => d.selectedLayers.length === 1 && d.selectedLayers[0].id === 103],
    ['proof_comp', { target: main }, (d) => d.passed === true && d.checks.length === 4],
    ['kiv_reference_snapshot', {}, (d) => d.activeCompName === 'Unused' && d.comps.length === 2 && d.footage.length === 2 && d.source === 'ae'],
    ['kiv_reference_layers', { compName: 'Main' }, (d) => d.selectedCompName === 'Main' && d.layers.length === 4],
    ['kiv_reference_resolve', { refs: [{ id: 'p', kind: 'property', target: { comp: { id: 1 }, layer: { id: 101 }, property: { matchNamePath: ['ADBE Transform Group', 'ADBE Position'] } } },
      { id: 'f', kind: 'footage', target: { item: { id: 99 } } }] }, (d) => d.references[0].ok && !d.references[0].stale && d.references[1].stale],
    ['execute_raw_jsx', { script: 'app.project.item(1).layer(2).enabled = false; "done"' }, (d) => d.result === 'done'],
    ['save_project', {}, (d) => d.path === path.join(dir, 'shot.aep') && d.previousPath === d.path],
    ['project_checkpoint', { label: 'before grade' }, (d) => fs.existsSync(d.checkpointPath) && d.checkpointPath.includes('before_grade')],
    ['reduce_project', { compNames: ['Main'] }, (d) => d.removedItems === 2 && d.numItems === 3],
    ['save_project', { path: path.join(dir, 'v2.aep') }, (d) => d.path === path.join(dir, 'v2.aep') && d.previousPath === path.join(dir, 'shot.aep')],
    ['open_project', { path: path.join(dir, 'shot.aep') }, (d) => d.numItems === 5 && d.projectPath === path.join(dir, 'shot.aep')],
  ];
  for (const [tool, args, check] of table) {
    const envelope = dispatch(host, tool, args);
    assert.equal(envelope.ok, true, `${tool}: ${JSON.stringify(envelope)}`);
    assert.equal(envelope.toolName, tool);
    assert.equal(typeof envelope.summary, 'string');
    assert.ok(check(envelope.data), `${tool}: ${JSON.stringify(envelope.data)}`);
  }
  const undoGroups = events.filter((event) => event.event === 'undo.begin').map((event) => event.name);
  assert.deepEqual(undoGroups, ['Kiv: execute_raw_jsx', 'Kiv: save_project', 'Kiv: project_checkpoint', 'Kiv: reduce_project', 'Kiv: save_project', 'Kiv: open_project']);
  fs.rmSync(dir, { recursive: true, force: true });
});

test('failures keep their codes', () => {
  const host = loadHost({ panelDir, fixture: structuredClone(fixture) });
  const cases = [
    ['get_comp', { compName: 'Nope' }, 'COMP_NOT_FOUND', 'recoverable'],
    ['execute_raw_jsx', { script: 'throw new Error("boom")' }, 'AE_SCRIPT_ERROR', 'unknown_outcome'],
    ['save_project', {}, 'PROJECT_NOT_SAVED', 'recoverable'],
    ['no_such_tool', {}, 'UNKNOWN_TOOL', 'recoverable'],
  ];
  for (const [tool, args, code, classification] of cases) {
    const envelope = dispatch(host, tool, args);
    assert.equal(envelope.ok, false, tool);
    assert.equal(envelope.error.code, code, tool);
    assert.equal(envelope.error.classification, classification, tool);
    assert.equal(envelope.summary, envelope.error.message);
  }
  const empty = loadHost({ panelDir, fixture: structuredClone(fixture), noProject: true });
  assert.equal(dispatch(empty, 'get_project_info', {}).data.projectName, 'No AE Project');
  assert.equal(dispatch(empty, 'get_comp_tree', {}).error.code, 'AE_NO_PROJECT');
});

test('text from a job survives the trip through the script literal', () => {
  const host = loadHost({ panelDir, fixture: structuredClone(fixture) });
  const name = 'Line\u2028Para\u2029"quoted" \\ back\u0001';
  const envelope = dispatch(host, 'execute_raw_jsx', { script: `app.project.item(1).layer(1).name = ${JSON.stringify(name)}` });
  assert.equal(envelope.data.result, name);
  assert.equal(dispatch(host, 'find_layer', { name, matchMode: 'exact' }).data.count, 1);
});
