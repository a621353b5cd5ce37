// Eased keys and expression errors through the whole road: the MCP client calls the real
// runtime, the shipped panel writes to the emulator. Easy eases and speed/influence land as
// After Effects' KeyframeEase per dimension, read back with each key, and pace the value;
// refusals and a broken expression leave the project as it was.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { layerSpec, propertySpec, startAeSession } from './support/ae_session.mjs';

const onControls = (property) => ({ target: { comp: { name: 'Main' }, layer: { name: 'Controls' }, property } });
const opacityOf = (session) => propertySpec(layerSpec(session.project(), 'Main', 'Controls'), 'ADBE Transform Group', 'ADBE Opacity');
const liveOpacity = (session) => session.app.project.item(1).layer(2).property('ADBE Transform Group').property('ADBE Opacity');
const easy = [{ speed: 0, influence: 33.333 }];

test('easy eases and speed/influence are written per key, read back and pace the value', async () => {
  const session = await startAeSession();
  try {
    const fade = await session.call('set_property', { ...onControls('Opacity'), keyframes: [
      { time: 0, value: 0, interpolation: 'easyEaseOut' },
      { time: 1, value: 100, interpolation: 'easyEaseIn' },
      { time: 2, value: 40, easeIn: { speed: -30, influence: 75 }, easeOut: { speed: 0, influence: 20 } }] });
    assert.equal(fade.ok, true, JSON.stringify(fade));
    assert.equal(fade.evidence.verified, true, JSON.stringify(fade.evidence));
    const stored = opacityOf(session).keys;
    assert.deepEqual([stored[0].outInterpolation, stored[0].outEase, stored[2].inEase], [6613, easy, [{ speed: -30, influence: 75 }]]);
    // Eased out of 0 and into 100: half way at the middle, slower than linear near both keys.
    const opacity = liveOpacity(session);
    assert.ok(Math.abs(opacity.valueAtTime(0.5, false) - 50) < 0.01 && opacity.valueAtTime(0.2, false) < 20 && opacity.valueAtTime(0.8, false) > 80);

    // Reads say the opacity is animated and give each key with its value and easing.
    const layerRead = await session.call('get_layer', { target: { comp: { name: 'Main' }, layer: { name: 'Controls' } } });
    assert.equal(layerRead.ok, true, JSON.stringify(layerRead));
    const animated = layerRead.data.layer.animation?.Opacity;
    assert.equal(animated?.animated, true, JSON.stringify(layerRead.data.layer));
    const keys = animated.keys;
    assert.deepEqual(keys.map((key) => [key.time, key.value, key.interpolation.in, key.interpolation.out]),
      [[0, 0, 'linear', 'bezier'], [1, 100, 'bezier', 'linear'], [2, 40, 'bezier', 'bezier']]);
    assert.deepEqual([keys[0].easeOut, keys[1].easeIn, keys[2].easeIn, keys[2].easeOut], [easy, easy, [{ speed: -30, influence: 75 }], [{ speed: 0, influence: 20 }]]);
    assert.equal(layerRead.data.layer.animation.Rotation, undefined, 'a still property is not listed as animated');
    const tree = await session.call('get_layer_property_tree', { target: { comp: { name: 'Main' }, layer: { name: 'Controls' } }, scope: 'transform', includeKeyframes: true });
    const treeOpacity = tree.data.tree[0].children.find((node) => node.matchName === 'ADBE Opacity');
    assert.equal(treeOpacity.animated, true, JSON.stringify(treeOpacity));
    assert.deepEqual(treeOpacity.keyframes.map((key) => [key.keyIndex, key.time, key.value]), [[1, 0, 0], [2, 1, 100], [3, 2, 40]]);
    assert.deepEqual(treeOpacity.keyframes[0].easeOut, easy);

    // Scale takes one ease per dimension: three.
    const grow = await session.call('set_property', { ...onControls('Scale'), keyframes: [
      { time: 0, value: [100, 100], easeOut: { speed: 0, influence: 60 } }, { time: 1, value: [120, 120] }] });
    assert.equal(grow.evidence?.verified, true, JSON.stringify(grow));
    const scaleKeys = propertySpec(layerSpec(session.project(), 'Main', 'Controls'), 'ADBE Transform Group', 'ADBE Scale').keys;
    assert.deepEqual(scaleKeys[0].outEase, [{ speed: 0, influence: 60 }, { speed: 0, influence: 60 }, { speed: 0, influence: 60 }]);

    // Moving a key keeps its eases; easing all keys gives each side the easy ease.
    const moved = await session.call('edit_keyframes', { ...onControls('Opacity'), keys: [3], shift: 0.5 });
    assert.equal(moved.evidence?.verified, true, JSON.stringify(moved));
    assert.deepEqual([opacityOf(session).keys[2].time, opacityOf(session).keys[2].inEase], [2.5, [{ speed: -30, influence: 75 }]]);
    const eased = await session.call('edit_keyframes', { ...onControls('Opacity'), keys: 'all', interpolation: 'easyEase' });
    assert.equal(eased.evidence?.verified, true, JSON.stringify(eased));
    assert.ok(opacityOf(session).keys.every((key) => key.inInterpolation === 6613 && key.outInterpolation === 6613 &&
      key.inEase[0].influence === 33.333 && key.outEase[0].influence === 33.333));
    const custom = await session.call('edit_keyframes', { ...onControls('Opacity'), keys: [1], easeOut: { speed: 10, influence: 90 } });
    assert.equal(custom.evidence?.verified, true, JSON.stringify(custom));
    assert.deepEqual(opacityOf(session).keys[0].outEase, [{ speed: 10, influence: 90 }]);
  } finally {
    await session.close();
  }
});

test('an ease the key can not take and a broken expression are refused, the project unchanged', async () => {
  const session = await startAeSession();
  try {
    const table = [
      ['an ease on a linear key', 'set_property', { ...onControls('Opacity'), keyframes: [{ time: 0, value: 0, interpolation: 'linear', easeIn: { speed: 0, influence: 50 } }] }, 'INVALID_ARGUMENT'],
      ['an ease on held keys', 'set_property', { ...onControls('Opacity'), keyframes: [{ time: 0, value: 0, interpolation: 'hold', easeOut: { speed: 0, influence: 50 } }] }, 'INVALID_ARGUMENT'],
      ['an influence below 0.1', 'set_property', { ...onControls('Opacity'), keyframes: [{ time: 0, value: 0, easeOut: { speed: 0, influence: 0 } }] }, 'INVALID_TOOL_ARGUMENTS'],
      ['an unknown interpolation', 'set_property', { ...onControls('Opacity'), keyframes: [{ time: 0, value: 0, interpolation: 'smooth' }] }, 'INVALID_TOOL_ARGUMENTS'],
      ['a syntax error', 'apply_expression', { ...onControls('Opacity'), expression: 'linear(time, 0, 1, 0, ' }, 'EXPRESSION_ERROR'],
      ['an unknown name with a value', 'set_property', { ...onControls('Rotation'), value: 45, expression: 'wobble(3)' }, 'EXPRESSION_ERROR'],
    ];
    for (const [name, tool, args, code] of table) {
      const before = session.project();
      const envelope = await session.call(tool, args);
      assert.equal(envelope.ok, false, name);
      assert.equal(envelope.error.code, code, `${name}: ${JSON.stringify(envelope.error)}`);
      assert.deepEqual(session.project(), before, `${name}: the project is unchanged`);
    }
    const broken = await session.call('apply_expression', { ...onControls('Opacity'), expression: 'wobble(3)' });
    assert.match(broken.error.message, /ReferenceError: wobble is not defined/);
    // An expression that evaluates lands, and the layer's opacity follows it.
    const fade = await session.call('apply_expression', { ...onControls('Opacity'), expression: 'linear(time, 0, 2, 0, 100)' });
    assert.equal(fade.evidence?.verified, true, JSON.stringify(fade));
    assert.ok(Math.abs(liveOpacity(session).valueAtTime(1, false) - 50) < 1e-9);
  } finally {
    await session.close();
  }
});
