// What the After Effects tools answer a model, through the real runtime, panel and emulator:
// reads that reach what a model asks for, refusals that name what would have worked,
// warnings for work that will not play, and answers small enough to read after every call.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { baseFixture, layerSpec, propertySpec, startAeSession } from './support/ae_session.mjs';
import { shapeAnswer } from '../../resources/KivTools/ae-mcp-server/src/runtime/answer_shape.js';

const main = { comp: { name: 'Main' } };
const inMain = (layer) => ({ target: { comp: { name: 'Main' }, layer } });
const opacity = { matchNamePath: ['ADBE Transform Group', 'ADBE Opacity'] };

// A session that closes when the test ends.
async function sessionFor(t, options = {}) {
  const session = await startAeSession(options);
  t.after(() => session.close());
  return session;
}

// Background with a mask and a Fill effect; the plate footage with its pixel size.
const propertyFixture = () => {
  const fixture = baseFixture();
  const [, , background] = fixture.project.items[0].layers;
  background.properties = [
    { matchName: 'ADBE Mask Parade', name: 'Masks', properties: [{ matchName: 'ADBE Mask Atom', name: 'Mask 1', properties: [
      { matchName: 'ADBE Mask Shape', name: 'Mask Path', value: { vertices: [[0, 0], [100, 0], [100, 100]], inTangents: [[0, 0], [0, 0], [0, 0]], outTangents: [[0, 0], [0, 0], [0, 0]], closed: true } },
    ] }] },
    { matchName: 'ADBE Effect Parade', name: 'Effects', properties: [{ matchName: 'ADBE Fill', name: 'Fill', properties: [
      { matchName: 'ADBE Fill-0002', name: 'Color', value: [1, 0, 0, 1] },
    ] }] },
  ];
  Object.assign(fixture.project.items.find((item) => item.name === 'plate.png'), { width: 3840, height: 2160 });
  return fixture;
};

// Every node of a property tree, depth first.
const nodes = (tree) => tree.flatMap((node) => [node, ...nodes(node.children ?? [])]);

test('reads reach what a model asks for: the property tree by target and scope, effect parameters, source sizes', async (t) => {
  const session = await sessionFor(t, { fixture: propertyFixture() });
  const whole = await session.call('get_layer_property_tree', inMain({ name: 'Background' }));
  assert.equal(whole.ok, true, JSON.stringify(whole));
  assert.equal(whole.data.layer.id, 103);
  // The property picker keeps the ids it reads at the top of the answer.
  assert.deepEqual([whole.data.compId, whole.data.layerId], [whole.data.comp.id, 103]);
  const paths = nodes(whole.data.tree).map((node) => node.propertyPath);
  assert.ok(paths.includes('Masks > Mask 1 > Mask Path'), paths.join('; '));
  assert.ok(paths.includes('Effects > Fill > Color'), paths.join('; '));
  assert.equal(nodes(whole.data.tree).some((node) => node.childrenTruncated), false);

  const scoped = [
    [{ ...inMain({ index: 3 }), scope: 'masks' }, ['Masks']],
    [{ ...inMain({ id: 103 }), scope: 'effects' }, ['Effects']],
    [{ ...inMain({ name: 'Background' }), scope: 'transform', maxDepth: 1 }, ['Transform']],
    [{ compName: 'Main', layerIndex: 3, scope: 'all' }, ['Transform', 'Masks', 'Effects', 'Marker']],
  ];
  for (const [args, groups] of scoped) {
    const read = await session.call('get_layer_property_tree', args);
    assert.equal(read.ok, true, JSON.stringify(read));
    assert.deepEqual(read.data.tree.map((group) => group.name).filter((name) => groups.includes(name)), groups, JSON.stringify(args));
    assert.equal(read.data.tree.length, groups.length, `${JSON.stringify(args)}: ${read.data.tree.map((group) => group.name)}`);
  }
  // Values come as plain members: a text document with its fill colour.
  const text = await session.call('get_layer_property_tree', { ...inMain({ name: 'Title' }), scope: 'text', includeValues: true });
  const sourceText = (read) => read.data.tree[0].children.find((node) => node.matchName === 'ADBE Text Document')?.value;
  assert.deepEqual(sourceText(text)?.fillColor, [1, 1, 1], JSON.stringify(text.data.tree));
  // Justification by name both ways: written as "center", stored as After Effects' number, read as "center".
  assert.equal(sourceText(text).justification, 'left');
  const centred = await session.call('set_text_style', { ...inMain({ name: 'Title' }), justification: 'center' });
  assert.equal(centred.evidence?.verified, true, JSON.stringify(centred));
  assert.equal(propertySpec(layerSpec(session.project(), 'Main', 'Title'), 'ADBE Text Properties', 'ADBE Text Document').value.justification, 7415);
  const reread = await session.call('get_layer_property_tree', { ...inMain({ name: 'Title' }), scope: 'text', includeValues: true });
  assert.equal(sourceText(reread).justification, 'center');
  const badScope = await session.call('get_layer_property_tree', { ...inMain({ name: 'Background' }), scope: 'filters' });
  assert.equal(badScope.error.code, 'INVALID_TOOL_ARGUMENTS');
  assert.match(badScope.error.hint, /"all", "transform", "effects", "masks", "text"/);

  const before = session.project();
  const glow = await session.call('list_installed_effects', { query: 'glow' });
  assert.deepEqual(glow.data.effects.map((effect) => [effect.matchName, effect.params]), [['ADBE Glo2', [
    { name: 'Glow Threshold', matchName: 'ADBE Glo2-0002', type: 'number' },
    { name: 'Glow Radius', matchName: 'ADBE Glo2-0003', type: 'number' },
    { name: 'Glow Intensity', matchName: 'ADBE Glo2-0004', type: 'number' },
  ]]]);
  const fill = await session.call('list_installed_effects', { query: 'ADBE Fill' });
  assert.deepEqual(fill.data.effects[0].params.map((param) => param.type), ['color', 'number']);
  assert.deepEqual(session.project(), before, 'listing parameters leaves the project as it was');
  const [threshold, radius] = glow.data.effects[0].params;
  const added = await session.call('add_effect_with_params', { ...inMain({ name: 'Plate' }), effect: 'Glow', params: { [threshold.name]: 40, [radius.matchName]: 25 } });
  assert.equal(added.evidence?.verified, true, JSON.stringify(added));
  const params = propertySpec(layerSpec(session.project(), 'Main', 'Plate'), 'ADBE Effect Parade', 'ADBE Glo2').properties;
  assert.deepEqual(params.map((param) => param.value), [40, 25, 1]);

  const sizes = [
    [{ name: 'Plate' }, { id: 3, name: 'plate.png', width: 3840, height: 2160 }],
    [{ name: 'Background' }, { name: 'Background', width: 1920, height: 1080 }],
    [{ name: 'Title' }, undefined],
  ];
  for (const [layer, source] of sizes) {
    for (const tool of ['get_layer', 'get_layer_info']) {
      const read = await session.call(tool, inMain(layer));
      assert.deepEqual(read.data.layer.source, source, `${tool} ${layer.name}`);
    }
  }
});

test('keys after the end of the comp go in with a warning; keys inside it carry none', async (t) => {
  const session = await sessionFor(t);
  const late = await session.call('set_property', { target: { ...main, layer: { name: 'Controls' }, property: opacity },
    keyframes: [{ time: 0, value: 0 }, { time: 3.5, value: 100 }, { time: 6, value: 0 }] });
  assert.equal(late.evidence.verified, true, JSON.stringify(late));
  assert.deepEqual(late.warnings, ['The keyframe at 6 s is after the end of Main (4 s), so it never plays.']);
  const keys = propertySpec(layerSpec(session.project(), 'Main', 'Controls'), ...opacity.matchNamePath).keys;
  assert.deepEqual(keys.map((key) => key.time), [0, 3.5, 6]);

  const inside = await session.call('set_property', { target: { ...main, layer: { name: 'Background' }, property: opacity },
    keyframes: [{ time: 0, value: 0 }, { time: 4, value: 100 }] });
  assert.equal(inside.ok, true);
  assert.equal(inside.warnings, undefined);
  const batched = await session.call('batch_ops', { ops: [{ tool: 'set_property', args: { target: { ...main, layer: { name: 'Plate' }, property: opacity },
    keyframes: [{ time: 9, value: 10 }] } }] });
  assert.equal(batched.ok, true, JSON.stringify(batched));
  assert.match(JSON.stringify(batched.data.ops[0].warnings), /9 s is after the end of Main/);
  // Shifting keys past the end warns the same way; a shift that stays inside does not.
  const shifted = await session.call('edit_keyframes', { target: { ...main, layer: { name: 'Background' }, property: opacity }, keys: [2], shift: 1.5 });
  assert.equal(shifted.evidence?.verified, true, JSON.stringify(shifted));
  assert.deepEqual(shifted.warnings, ['The keyframe at 5.5 s is after the end of Main (4 s), so it never plays.']);
  const back = await session.call('edit_keyframes', { target: { ...main, layer: { name: 'Background' }, property: opacity }, keys: [2], shift: -2 });
  assert.equal(back.warnings, undefined, JSON.stringify(back));
});

test('review frames and contact sheets of a saved project without read roots go to its files folder', async (t) => {
  const projectDir = fs.mkdtempSync(path.join(os.tmpdir(), 'kiv-saved-project-'));
  t.after(() => fs.rmSync(projectDir, { recursive: true, force: true }));
  const fixture = baseFixture();
  fixture.project.path = path.join(projectDir, 'film.aep');
  const saved = await sessionFor(t, { fixture });
  const renders = path.join(projectDir, '.kiv-files', 'renders');
  const review = await saved.call('review_motion', { target: main, frames: 3 });
  assert.equal(review.ok, true, JSON.stringify(review));
  assert.ok(review.data.folder.startsWith(renders), review.data.folder);
  assert.deepEqual(review.data.frames.map((frame) => fs.existsSync(frame.path)), [true, true, true]);
  const sheet = await saved.call('snapshot_sheet', { target: main, frames: 4 });
  assert.equal(sheet.ok, true, JSON.stringify(sheet));
  assert.ok(sheet.data.sheetPath.startsWith(renders), sheet.data.sheetPath);
  assert.equal(fs.readFileSync(sheet.data.sheetPath).subarray(1, 4).toString(), 'PNG');

  const unsavedSession = await sessionFor(t);
  for (const tool of ['review_motion', 'snapshot_sheet']) {
    const unsaved = await unsavedSession.call(tool, { target: main });
    assert.deepEqual([unsaved.ok, unsaved.error.code], [false, 'PROJECT_NOT_SAVED'], tool);
    assert.match(unsaved.error.hint, /save_project/);
  }
});

// Bytes of the whole tools/call result as it crosses the wire. The bounds sit above what
// these answers measure (bench/ae_answer_bytes.mjs): a 20-operation batch about 4.6 KB
// against 23 KB when each operation repeated its evidence and the envelope went out twice.
test('answers carry the envelope once, the evidence without repeated values and a batch by outcome', async (t) => {
  const session = await sessionFor(t);
  const bytes = (result) => Buffer.byteLength(JSON.stringify(result), 'utf8');
  const layers = ['Title', 'Controls', 'Background', 'Plate'];
  const ops = Array.from({ length: 20 }, (_, i) => ({ tool: 'set_property',
    args: { target: { ...main, layer: { name: layers[i % 4] }, property: opacity }, value: 10 + i } }));
  const expected = session.project();
  ops.forEach((op, i) => {
    propertySpec(layerSpec(expected, 'Main', op.args.target.layer.name), ...opacity.matchNamePath).value = 10 + i;
  });
  const result = await session.client.callTool({ name: 'batch_ops', arguments: { ops } });
  assert.equal(result.structuredContent, undefined);
  const envelope = JSON.parse(result.content[0].text);
  assert.equal(envelope.evidence.verified, true, result.content[0].text.slice(0, 2000));
  assert.deepEqual(envelope.data.ops.map((op) => [op.index, op.ok, op.verified]), ops.map((_, i) => [i, true, true]));
  assert.deepEqual(envelope.data.ops[1].data.layer, { id: 102, index: 2, name: 'Controls' });
  assert.ok(bytes(result) < 5000, `a 20-operation batch answers ${bytes(result)} bytes`);
  assert.deepEqual(session.project(), expected, 'the batch did all it reports');

  const single = await session.client.callTool({ name: 'set_property', arguments: ops[0].args });
  assert.deepEqual(JSON.parse(single.content[0].text).evidence, { verified: true, readbackTool: 'get_layer_property_tree' });
  assert.ok(bytes(single) < 600, `one set_property answers ${bytes(single)} bytes`);
  const loaded = await session.client.callTool({ name: 'load_ae_tools', arguments: { names: ['set_property', 'create_layer', 'batch_ops'] } });
  assert.deepEqual(JSON.parse(loaded.content[0].text).data.tools.map((tool) => Object.keys(tool)), [['name', 'changesProject'], ['name', 'changesProject'], ['name', 'changesProject']]);
});

test('evidence that does not hold keeps only the members that differ', () => {
  const table = [
    ['one member of several', { value: 5, keyframes: [1, 2], expression: 'x' }, { value: 5, keyframes: [1, 3], expression: 'x' },
      { expected: { keyframes: [1, 2] }, actual: { keyframes: [1, 3] } }],
    ['a member missing from the read', { name: 'A', type: 'null' }, { name: 'A' }, { expected: { type: 'null' }, actual: {} }],
    ['plain values', 5, 6, { expected: 5, actual: 6 }],
  ];
  for (const [name, expected, actual, kept] of table) {
    const shaped = shapeAnswer({ ok: false, toolName: 'set_property', evidence: { verified: false, reason: 'r', readbackTool: 't', expected, actual } });
    assert.deepEqual(shaped.evidence, { verified: false, reason: 'r', readbackTool: 't', ...kept }, name);
  }
  const failedOp = shapeAnswer({ ok: false, toolName: 'batch_ops', error: { code: 'X', message: 'm', hint: 'h' },
    data: { ops: [{ index: 0, tool: 'set_layer', ok: false, error: { code: 'X', message: 'n', hint: 'h', classification: 'recoverable' },
      verification: { verified: false, reason: 'r', readbackTool: 'get_layer', expected: { name: 'A', solo: true }, actual: { name: 'A', solo: false } } }] } });
  assert.deepEqual(failedOp.data.ops[0], { index: 0, tool: 'set_layer', ok: false, error: { code: 'X', message: 'n' },
    verification: { verified: false, reason: 'r', readbackTool: 'get_layer', expected: { solo: true }, actual: { solo: false } } });
});
