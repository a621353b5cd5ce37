// The panel's tools on objects that behave as After Effects' scripting guide describes:
// a removed matte keeps its type, text without a fill has no fill colour to read, a pixel
// aspect is kept as its preset's exact ratio. Each call must land and verify its read-back.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { loadHost } from '../fakes/ae/host_context.js';

const panelDir = path.resolve('resources/KivTools/ae-cep-extension');
const fixture = () => JSON.parse(fs.readFileSync('tests/fakes/ae/fixture.json', 'utf8'));
const dispatch = (host, tool, args) => JSON.parse(host.evalHostScript(`kivDispatch(${JSON.stringify(JSON.stringify({ jobId: 'j', tool, args }))})`));
const layer = (host, id) => host.app.project.item(1).layerList.find((entry) => entry.id === id);
const onTitle = { comp: { id: 1 }, layer: { id: 101 } };

test('tools verify their read-back on guide behaviour: mattes, fill-less text, pixel aspects', () => {
  const strokeOnly = fixture();
  // The title is stroke-only text: its fill is off.
  strokeOnly.project.items[0].layers[0].properties.push({ matchName: 'ADBE Text Properties', name: 'Text', properties: [
    { matchName: 'ADBE Text Document', name: 'Source Text', value: { text: 'Title', font: 'ArialMT', fontSize: 72, fillColor: [1, 1, 1], applyFill: false, justification: 7413, tracking: 0 } },
    { matchName: 'ADBE Text Animators', name: 'Animators', properties: [] }] });
  const table = [
    // After Effects' removeTrackMatte keeps the matte type; the read must still say there is no matte.
    { name: 'remove a track matte', fixture: fixture(), calls: [['set_track_matte', { target: onTitle, matte: { id: 103 }, type: 'luma' }], ['set_track_matte', { target: onTitle, matte: null }]],
      check: (host, data) => {
        assert.deepEqual(data.trackMatte, { matte: null, type: 'none' });
        assert.equal(layer(host, 101).trackMatteLayer, null);
      } },
    // Reading fillColor while applyFill is false throws in After Effects.
    { name: 'retitle stroke-only text', fixture: strokeOnly, calls: [['set_text', { target: onTitle, text: 'Outline' }]],
      check: (host) => assert.equal(layer(host, 101).property('ADBE Text Properties').property('ADBE Text Document').value.text, 'Outline') },
    { name: 'give text a fill again', fixture: strokeOnly, calls: [['set_text_style', { target: onTitle, fillColor: [1, 0, 0] }]],
      check: (host) => assert.deepEqual(layer(host, 101).property('ADBE Text Properties').property('ADBE Text Document').value.fillColor, [1, 0, 0]) },
    // After Effects keeps 0.91 as 10/11 (0.909091) and 1.46 as 1.45869.
    { name: 'a D1 pixel aspect', fixture: fixture(), calls: [['set_comp_settings', { target: { comp: { id: 1 } }, pixelAspect: 0.91 }]],
      check: (host) => assert.equal(host.app.project.item(1).pixelAspect, 0.909091) },
    { name: 'a new anamorphic comp', fixture: fixture(), calls: [['create_composition', { name: 'Wide', pixelAspect: 1.46 }]],
      check: (host, data) => assert.equal(data.comp.pixelAspect, 1.45869) },
  ];
  for (const row of table) {
    const host = loadHost({ panelDir, fixture: row.fixture });
    let envelope;
    for (const [tool, args] of row.calls) {
      envelope = dispatch(host, tool, args);
      assert.equal(envelope.ok, true, `${row.name}: ${JSON.stringify(envelope)}`);
      assert.equal(envelope.evidence.verified, true, `${row.name}: ${JSON.stringify(envelope.evidence)}`);
    }
    row.check(host, envelope.data);
  }
});

test('the read of an animated property gives each key with its value and easing, and its expression with the error', () => {
  const host = loadHost({ panelDir, fixture: fixture() });
  const keyed = dispatch(host, 'set_property', { target: { ...onTitle, property: 'Opacity' },
    keyframes: [{ time: 0, value: 0, interpolation: 'easyEaseOut' }, { time: 1, value: 100, interpolation: 'hold' }] });
  assert.equal(keyed.evidence.verified, true, JSON.stringify(keyed));
  const read = (property) => JSON.parse(host.evalHostScript(`kivStringify(kivPropertyAnimation(kivResolveProperty(app.project.item(1).layer(1), ${JSON.stringify(property)})))`));
  assert.deepEqual(read('Opacity'), { animated: true, keys: [
    { time: 0, value: 0, interpolation: { in: 'linear', out: 'bezier' }, easeIn: [{ speed: 0, influence: 100 / 6 }], easeOut: [{ speed: 0, influence: 33.333 }] },
    { time: 1, value: 100, interpolation: { in: 'hold', out: 'hold' }, easeIn: [{ speed: 0, influence: 100 / 6 }], easeOut: [{ speed: 0, influence: 100 / 6 }] }] });
  // An expression naming something unknown is switched off; the read shows After Effects' error.
  layer(host, 101).property('ADBE Transform Group').property('ADBE Position').expression = 'wiggle(2, 20) + nothingHere';
  const position = read('Position');
  assert.deepEqual([position.animated, position.keys.length, position.expression, position.expressionEnabled], [true, 2, 'wiggle(2, 20) + nothingHere', false]);
  assert.match(position.expressionError, /ReferenceError: nothingHere is not defined/);
  assert.deepEqual(read('Rotation'), {}, 'a still property without an expression shows nothing more');
});
