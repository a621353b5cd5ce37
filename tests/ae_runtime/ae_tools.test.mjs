// The structured After Effects tools end to end: the MCP client calls the real runtime,
// which hands each job over its bridge to the shipped panel and host scripts running on
// the emulator. Each change must land exactly, read back the same through a second tool,
// carry verified evidence, sit in one undo group that undoes it whole, and each refusal
// must leave the project untouched with a hint.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { baseFixture, compSpec, layerSpec, propertySpec, startAeSession } from './support/ae_session.mjs';

const main = { comp: { name: 'Main' } };
const inMain = (layer) => ({ target: { comp: { name: 'Main' }, layer: { name: layer } } });
const onProperty = (layer, property) => ({ target: { comp: { name: 'Main' }, layer: { name: layer }, property } });
const createdLayer = (after, compName, id) => compSpec(after, compName).layers.find((layer) => layer.id === id);
// A new solid layer's source is a footage item of its own, kept in the project's Solids folder.
const addSolidSource = (p, after, layer) => {
  if (layer.type !== 'solid') return;
  const item = after.items.find((entry) => entry.id === layer.sourceId);
  if (!p.items.some((entry) => entry.id === item.folder)) p.items.push(after.items.find((entry) => entry.id === item.folder));
  p.items.push(item);
};

// One change: call, exact project, second read, evidence, one undo group, undo, redo.
async function proveChange(session, row) {
  const before = session.project();
  const groups = session.undoGroups();
  const envelope = await session.call(row.tool, row.args, row.meta);
  assert.equal(envelope.ok, true, `${row.name}: ${JSON.stringify(envelope)}`);
  assert.equal(envelope.evidence?.verified, true, `${row.name}: ${JSON.stringify(envelope.evidence)}`);
  assert.equal(typeof envelope.evidence.readbackTool, 'string', row.name);
  const after = session.project();
  const expected = structuredClone(before);
  row.change(expected, envelope.data, after);
  assert.deepEqual(after, expected, `${row.name}: the project holds exactly the change`);
  const [readTool, readArgs, agrees] = row.reread;
  const again = await session.call(readTool, readArgs);
  assert.ok(again.ok && agrees(again.data), `${row.name}: ${readTool} reads ${JSON.stringify(again.data)}`);
  assert.equal(session.undoGroups(), groups + 1, `${row.name}: one undo group`);
  session.undo();
  assert.deepEqual(session.project(), before, `${row.name}: undo restores the project`);
  const redone = await session.call(row.tool, row.args, row.meta);
  assert.equal(redone.ok, true, row.name);
  assert.deepEqual(session.project(), after, `${row.name}: the same call makes the same change again`);
}

async function withSession(options, run) {
  const session = await startAeSession(options);
  try {
    await run(session);
  } finally {
    await session.close();
  }
}

test('project items: compositions, imports, folders and footage', async () => {
  await withSession({}, async (session) => {
    const logo = path.join(session.dir, 'logo.png');
    const plate = path.join(session.dir, 'plate-v2.png');
    fs.writeFileSync(logo, 'png');
    fs.writeFileSync(plate, 'png');
    const itemNamed = (project, name) => project.items.find((item) => item.name === name);
    const readable = { 'kiv/readRoots': [session.dir] };
    const table = [
      { name: 'create a comp', tool: 'create_composition', args: { name: 'Promo', width: 1280, height: 720, duration: 5, frameRate: 25 },
        change: (p, data, after) => {
          const comp = itemNamed(after, 'Promo');
          assert.deepEqual({ ...comp, layers: undefined, markers: undefined },
            { id: data.comp.id, type: 'comp', name: 'Promo', width: 1280, height: 720, pixelAspect: 1, duration: 5, frameRate: 25, layers: undefined, markers: undefined });
          assert.deepEqual([comp.layers, comp.markers.keys], [[], undefined]);
          p.items.push(comp);
        },
        reread: ['get_comp', { target: { comp: { name: 'Promo' } } }, (d) => d.comp.width === 1280 && d.comp.frameRate === 25 && d.comp.numLayers === 0] },
      { name: 'create a folder', tool: 'manage_folder', args: { action: 'create', name: 'Renders' },
        change: (p, data, after) => p.items.push({ id: data.folder.id, type: 'folder', name: 'Renders' }) || assert.deepEqual(itemNamed(after, 'Renders'), p.items.at(-1)),
        reread: ['find', { query: 'Renders', kind: 'folder', matchMode: 'exact' }, (d) => d.count === 1] },
      { name: 'import into a folder and a comp', tool: 'import_asset', args: { path: logo, folder: { name: 'Renders' }, addToComp: { name: 'Promo' } }, meta: readable,
        change: (p, data) => {
          p.items.push({ id: data.item.id, type: 'footage', name: 'logo.png', file: logo, width: 1920, height: 1080, folder: itemNamed(p, 'Renders').id });
          compSpec(p, 'Promo').layers.unshift(createdLayer(session.project(), 'Promo', data.layer.id));
          assert.equal(createdLayer(session.project(), 'Promo', data.layer.id).sourceId, data.item.id);
        },
        reread: ['find', { query: 'logo', kind: 'footage' }, (d) => d.matches[0].folder === 'Renders'] },
      { name: 'move an item into a folder', tool: 'manage_folder', args: { action: 'move', folder: { name: 'Assets' }, items: [{ name: 'orphan.wav' }] },
        change: (p) => {
          itemNamed(p, 'orphan.wav').folder = 2;
        },
        reread: ['get_project_tree', {}, (d) => d.root.children.find((c) => c.name === 'Assets').children.some((c) => c.name === 'orphan.wav')] },
      { name: 'rename a folder', tool: 'manage_folder', args: { action: 'rename', folder: { name: 'Renders' }, name: 'Output' },
        change: (p) => {
          itemNamed(p, 'Renders').name = 'Output';
        },
        reread: ['find', { query: 'Output', kind: 'folder' }, (d) => d.count === 1] },
      { name: 'replace footage', tool: 'replace_footage', args: { item: { id: 3 }, path: plate }, meta: readable,
        change: (p) => {
          Object.assign(p.items.find((item) => item.id === 3), { name: 'plate-v2.png', file: plate });
        },
        reread: ['find_project_item', { item: { id: 3 } }, (d) => d.item.name === 'plate-v2.png'] },
      { name: 'import a generated file', tool: 'import_generated_asset', args: { path: plate, name: 'generated plate', addToComp: { name: 'Promo' } }, meta: readable,
        change: (p, data, after) => {
          const folder = itemNamed(after, 'Kiv Generated');
          assert.equal(folder.type, 'folder');
          p.items.push(folder, { id: data.item.id, type: 'footage', name: 'generated plate', file: plate, width: 1920, height: 1080, folder: folder.id });
          compSpec(p, 'Promo').layers.unshift(createdLayer(after, 'Promo', data.layer.id));
        },
        reread: ['find', { query: 'generated plate', kind: 'footage' }, (d) => d.matches[0].folder === 'Kiv Generated'] },
      { name: 'texture two layers', tool: 'add_texture_layers', args: { target: main, targets: [{ id: 101 }, { id: 103 }], texture: { id: 3 }, opacity: 60 },
        change: (p, data, after) => {
          const layers = compSpec(p, 'Main').layers;
          for (const [id, target] of data.layers.map((made, i) => [made, [101, 103][i]])) {
            const texture = createdLayer(after, 'Main', id);
            assert.deepEqual([texture.sourceId, texture.blendingMode, texture.trackMatteId, texture.trackMatteType], [3, 5226, target, 5013]);
            assert.equal(propertySpec(texture, 'ADBE Transform Group', 'ADBE Opacity').value, 60);
            layers.splice(layers.findIndex((layer) => layer.id === target), 0, texture);
          }
        },
        reread: ['get_comp_tree', { target: main }, (d) => d.layers.map((l) => l.name).join() === 'plate-v2.png,Title,Controls,plate-v2.png,Background,Plate'] },
      { name: 'delete a comp', tool: 'delete_composition', args: { target: { comp: { name: 'Unused' } } },
        change: (p) => {
          p.items = p.items.filter((item) => item.name !== 'Unused');
        },
        reread: ['find', { query: 'Unused', kind: 'composition' }, (d) => d.count === 0] },
    ];
    for (const row of table) await proveChange(session, row);
  });
});

test('layers: each type created, the layer itself changed and deleted', async () => {
  await withSession({}, async (session) => {
    const created = (type, extra, check) => ({
      name: `create ${type}`, tool: 'create_layer', args: { target: main, type, ...extra },
      change: (p, data, after) => {
        const layer = createdLayer(after, 'Main', data.layer.id);
        check(layer, after);
        compSpec(p, 'Main').layers.unshift(layer);
        addSolidSource(p, after, layer);
      },
      reread: ['get_comp_tree', { target: main }, (d) => d.layers[0].type === (type === 'adjustment' ? 'solid' : type)],
    });
    const groups = (layer) => layer.properties.map((group) => group.matchName);
    const table = [
      created('solid', { name: 'Red', color: [1, 0, 0] }, (l, after) => {
        const source = after.items.find((item) => item.id === l.sourceId);
        assert.deepEqual([l.name, l.type, source.color, source.solid, after.items.find((item) => item.id === source.folder).name], ['Red', 'solid', [1, 0, 0], true, 'Solids']);
      }),
      created('text', { text: 'Hello' }, (l) => assert.equal(propertySpec(l, 'ADBE Text Properties', 'ADBE Text Document').value.text, 'Hello')),
      created('shape', { name: 'Badge' }, (l) => assert.ok(groups(l).includes('ADBE Root Vectors Group') && l.name === 'Badge')),
      created('null', { name: 'Rig' }, (l) => assert.equal(l.type, 'null')),
      created('adjustment', { name: 'Grade' }, (l) => assert.equal(l.adjustment, true)),
      created('camera', { name: 'Cam' }, (l) => assert.ok(l.type === 'camera' && groups(l).includes('ADBE Camera Options Group'))),
      created('light', { name: 'Key' }, (l) => assert.ok(l.type === 'light' && l.threeD === true)),
      { name: 'rename, switches, blend mode and parent', tool: 'set_layer',
        args: { ...inMain('Title'), name: 'Headline', solo: true, shy: true, blendMode: 'screen', parent: { name: 'Controls' } },
        change: (p) => {
          const title = Object.assign(layerSpec(p, 'Main', 'Title'), { name: 'Headline', solo: true, shy: true, blendingMode: 5222, parentId: 102 });
          // Parenting keeps the layer in place: its keyed position takes the offset from Controls at (960, 540).
          for (const key of propertySpec(title, 'ADBE Transform Group', 'ADBE Position').keys) key.value = [0, 0, 0];
        },
        reread: ['get_layer', { target: { comp: { id: 1 }, layer: { id: 101 } } }, (d) => d.layer.name === 'Headline' && d.layer.parent.name === 'Controls'] },
      { name: 'move in time', tool: 'set_layer', args: { ...inMain('Controls'), startTime: 1 },
        change: (p) => Object.assign(layerSpec(p, 'Main', 'Controls'), { startTime: 1, inPoint: 1, outPoint: 5 }),
        reread: ['get_layer', { target: { comp: { id: 1 }, layer: { id: 102 } } }, (d) => d.layer.inPoint === 1 && d.layer.outPoint === 5] },
      { name: 'delete', tool: 'set_layer', args: { ...inMain('Plate'), action: 'delete' },
        change: (p) => {
          compSpec(p, 'Main').layers = compSpec(p, 'Main').layers.filter((layer) => layer.name !== 'Plate');
        },
        reread: ['find', { query: 'Plate', kind: 'layer' }, (d) => d.count === 0] },
    ];
    for (const row of table) await proveChange(session, row);
  });
});

// The fixture with a mask on Background, a Fill effect on it and a shape layer.
const propertyFixture = () => {
  const fixture = baseFixture();
  const layers = fixture.project.items[0].layers;
  layers[2].properties = [
    { matchName: 'ADBE Mask Parade', name: 'Masks', properties: [{ matchName: 'ADBE Mask Atom', name: 'Mask 1', properties: [
      { matchName: 'ADBE Mask Shape', name: 'Mask Path', value: { vertices: [[0, 0], [100, 0], [100, 100]], inTangents: [[0, 0], [0, 0], [0, 0]], outTangents: [[0, 0], [0, 0], [0, 0]], closed: true } },
    ] }] },
    { matchName: 'ADBE Effect Parade', name: 'Effects', properties: [{ matchName: 'ADBE Fill', name: 'Fill', properties: [
      { matchName: 'ADBE Fill-0002', name: 'Color', value: [1, 0, 0, 1] },
    ] }] },
  ];
  layers.push({ id: 105, name: 'Badge', type: 'shape', properties: [{ matchName: 'ADBE Root Vectors Group', name: 'Contents', properties: [
    { matchName: 'ADBE Vector Shape - Rect', name: 'Rectangle Path 1', properties: [{ matchName: 'ADBE Vector Rect Size', name: 'Size', value: [200, 80] }] },
    { matchName: 'ADBE Vector Graphic - Fill', name: 'Fill 1', properties: [{ matchName: 'ADBE Vector Fill Color', name: 'Color', value: [0, 1, 0, 1] }] },
  ] }] });
  return fixture;
};

test('properties: values, keyframes, easing, expressions, text and colours; paths and shapes read', async () => {
  await withSession({ fixture: propertyFixture() }, async (session) => {
    const prop = (p, layer, ...path) => propertySpec(layerSpec(p, 'Main', layer), ...path);
    const opacity = ['ADBE Transform Group', 'ADBE Opacity'];
    const tree = (layer) => ['get_layer_property_tree', { compName: 'Main', layerId: layer, includeValues: true, includeKeyframes: true, maxDepth: 4 }];
    const table = [
      { name: 'a value', tool: 'set_property', args: { ...onProperty('Controls', 'Opacity'), value: 50 },
        change: (p) => {
          prop(p, 'Controls', ...opacity).value = 50;
        },
        reread: ['get_layer', inMain('Controls'), (d) => d.layer.transform.Opacity === 50] },
      { name: 'keyframes with hold', tool: 'set_property',
        args: { ...onProperty('Title', { matchNamePath: opacity }), keyframes: [{ time: 0, value: 0 }, { time: 1, value: 100, interpolation: 'hold' }] },
        change: (p) => {
          prop(p, 'Title', ...opacity).keys = [{ time: 0, value: 0 }, { time: 1, value: 100, inInterpolation: 6614, outInterpolation: 6614 }];
        },
        reread: [...tree(101), (d) => d.tree[0].children[4].keyframes.map((k) => k.time).join() === '0,1'] },
      { name: 'easing of every key', tool: 'set_property', args: { ...onProperty('Title', 'Transform > Opacity'), interpolation: 'bezier' },
        change: (p) => {
          for (const key of prop(p, 'Title', ...opacity).keys) Object.assign(key, { inInterpolation: 6613, outInterpolation: 6613 });
        },
        reread: [...tree(101), (d) => d.tree[0].children[4].keyframes.length === 2] },
      { name: 'an expression', tool: 'set_property', args: { ...onProperty('Title', 'Rotation'), expression: 'time * 90' },
        change: (p) => Object.assign(prop(p, 'Title', 'ADBE Transform Group', 'ADBE Rotate Z'), { expression: 'time * 90', expressionEnabled: true }),
        reread: ['get_comp_tree', { target: main, detail: 'with-expressions' }, (d) => d.layers[0].expressionProperties.some((e) => e.expression === 'time * 90')] },
      { name: 'a value over keyframes', tool: 'set_property', args: { ...onProperty('Title', 'Position'), value: [100, 200], removeKeyframes: true },
        change: (p) => {
          const position = prop(p, 'Title', 'ADBE Transform Group', 'ADBE Position');
          delete position.keys;
          position.value = [100, 200, 0];
        },
        // Position keeps its wiggle expression, so a read shows the written value wiggled by at most 20 px.
        reread: ['get_layer', inMain('Title'), (d) => d.layer.transform.Position.every((v, i) => Math.abs(v - [100, 200, 0][i]) <= 20)] },
      { name: 'source text', tool: 'set_property', args: { ...onProperty('Title', 'Source Text'), value: { text: 'Launch', fontSize: 96 } },
        change: (p) => Object.assign(prop(p, 'Title', 'ADBE Text Properties', 'ADBE Text Document').value, { text: 'Launch', fontSize: 96 }),
        reread: [...tree(101), (d) => d.tree.find((g) => g.name === 'Text').children[0].value.text === 'Launch'] },
      { name: 'an effect colour', tool: 'set_property',
        args: { ...onProperty('Background', { matchNamePath: ['ADBE Effect Parade', 'ADBE Fill', 'ADBE Fill-0002'] }), value: [0, 0, 1] },
        change: (p) => {
          prop(p, 'Background', 'ADBE Effect Parade', 'ADBE Fill', 'ADBE Fill-0002').value = [0, 0, 1, 1];
        },
        reread: [...tree(103), (d) => d.tree.find((g) => g.name === 'Effects').children[0].children[0].value.join() === '0,0,1,1'] },
    ];
    for (const row of table) await proveChange(session, row);

    const square = { vertices: [[0, 0], [10, 0], [10, 10], [0, 10]], inTangents: [[0, 0], [0, 0], [0, 0], [0, 0]], outTangents: [[0, 0], [0, 0], [0, 0], [0, 0]], closed: true };
    const rectGroup = (p) => propertySpec(layerSpec(p, 'Main', 'Badge'), 'ADBE Root Vectors Group').properties;
    const pathRows = [
      { name: 'convert a rectangle to a path', tool: 'convert_parametric_to_path', args: onProperty('Badge', { matchNamePath: ['ADBE Root Vectors Group', 'ADBE Vector Shape - Rect'] }),
        change: (p) => {
          rectGroup(p)[0] = { matchName: 'ADBE Vector Shape - Group', name: 'Rectangle Path 1', properties: [{ matchName: 'ADBE Vector Shape', name: 'Path',
            value: { vertices: [[-100, -40], [100, -40], [100, 40], [-100, 40]], inTangents: [[0, 0], [0, 0], [0, 0], [0, 0]], outTangents: [[0, 0], [0, 0], [0, 0], [0, 0]], closed: true } }] };
        },
        reread: ['get_shape_contents', inMain('Badge'), (d) => d.contents[0].matchName === 'ADBE Vector Shape - Group'] },
      { name: 'transform that path', tool: 'path_transform', args: { ...inMain('Badge'), translate: [10, 5], scale: [50, 50] },
        change: (p) => {
          rectGroup(p)[0].properties[0].value.vertices = [[-40, -15], [60, -15], [60, 25], [-40, 25]];
        },
        reread: ['get_path', inMain('Badge'), (d) => d.path.vertices[1].join() === '60,-15'] },
      { name: 'animate a mask path', tool: 'animate_path', args: { ...inMain('Background'), mask: 1, keyframes: [{ time: 0, path: square }, { time: 2, path: { ...square, closed: false } }] },
        change: (p) => {
          propertySpec(layerSpec(p, 'Main', 'Background'), 'ADBE Mask Parade', 'ADBE Mask Atom', 'ADBE Mask Shape').keys = [{ time: 0, value: square }, { time: 2, value: { ...square, closed: false } }];
        },
        reread: ['get_path', { ...inMain('Background'), mask: 1, time: 2 }, (d) => d.path.closed === false] },
    ];
    const shapeRows = [
      { name: 'add a stroke to the shape', tool: 'edit_shape_contents', args: { ...inMain('Badge'), action: 'add', item: 'stroke', name: 'Outline' },
        change: (p) => rectGroup(p).push({ matchName: 'ADBE Vector Graphic - Stroke', name: 'Outline', properties: [
          { matchName: 'ADBE Vector Stroke Color', name: 'Color', value: [1, 1, 1, 1] }, { matchName: 'ADBE Vector Stroke Width', name: 'Stroke Width', value: 2 }] }),
        reread: ['get_shape_contents', inMain('Badge'), (d) => d.contents.at(-1).name === 'Outline'] },
      { name: 'move it first', tool: 'edit_shape_contents', args: { ...inMain('Badge'), action: 'move', index: 3, to: 1 },
        change: (p) => rectGroup(p).unshift(rectGroup(p).pop()),
        reread: ['get_shape_contents', inMain('Badge'), (d) => d.contents[0].name === 'Outline'] },
      { name: 'remove the fill', tool: 'edit_shape_contents', args: { ...inMain('Badge'), action: 'remove', index: 3 },
        change: (p) => rectGroup(p).pop(),
        reread: ['get_shape_contents', inMain('Badge'), (d) => d.contents.length === 2] },
    ];
    for (const row of [...pathRows, ...shapeRows]) await proveChange(session, row);
    await session.call('set_property', { ...onProperty('Background', { matchNamePath: ['ADBE Mask Parade', 'ADBE Mask Atom', 'ADBE Mask Shape'] }), removeKeyframes: true,
      value: { vertices: [[0, 0], [100, 0], [100, 100]] } });

    const groups = session.undoGroups();
    const before = session.project();
    const maskPath = await session.call('get_path', { ...inMain('Background'), mask: 'Mask 1' });
    assert.deepEqual(maskPath.data.path.vertices, [[0, 0], [100, 0], [100, 100]]);
    assert.deepEqual(maskPath.data.property.matchNamePath, ['ADBE Mask Parade', 'ADBE Mask Atom', 'ADBE Mask Shape']);
    const shape = await session.call('get_shape_contents', inMain('Badge'));
    assert.deepEqual(shape.data.contents.map((item) => [item.matchName, item.children[0].matchName]),
      [['ADBE Vector Graphic - Stroke', 'ADBE Vector Stroke Color'], ['ADBE Vector Shape - Group', 'ADBE Vector Shape']]);
    assert.deepEqual(shape.data.contents[0].children[1].value, 2);
    assert.deepEqual(session.project(), before, 'reads change nothing');
    assert.equal(session.undoGroups(), groups, 'reads open no undo group');
  });
});

test('shortcuts a motion designer reaches for: typed layers, text and style, expressions, parents, timing, effects, masks, duplicates, comp settings', async () => {
  await withSession({}, async (session) => {
    const prop = (p, layer, ...path) => propertySpec(layerSpec(p, 'Main', layer), ...path);
    const text = (p) => prop(p, 'Title', 'ADBE Text Properties', 'ADBE Text Document').value;
    const typed = (tool, type, extra) => ({
      name: tool, tool, args: { target: main, ...extra },
      change: (p, data, after) => {
        const layer = createdLayer(after, 'Main', data.layer.id);
        assert.equal(layer.type, type);
        compSpec(p, 'Main').layers.unshift(layer);
        addSolidSource(p, after, layer);
      },
      reread: ['get_comp_summary', { target: main }, (d) => d.layers[0].type === type],
    });
    const table = [
      typed('create_solid_layer', 'solid', { name: 'Plate', color: [0, 0.5, 1] }),
      typed('create_text_layer', 'text', { text: 'Sale' }),
      typed('create_shape_layer', 'shape', {}),
      typed('create_null_layer', 'null', { name: 'Rig' }),
      typed('create_camera', 'camera', { name: 'Cam' }),
      typed('create_light', 'light', { name: 'Key' }),
      { name: 'set_text', tool: 'set_text', args: { ...inMain('Title'), text: 'Summer' },
        change: (p) => {
          text(p).text = 'Summer';
        },
        reread: ['get_layer_property_tree', { compName: 'Main', layerId: 101, includeValues: true }, (d) => d.tree.find((g) => g.name === 'Text').children[0].value.text === 'Summer'] },
      { name: 'set_text_style', tool: 'set_text_style', args: { ...inMain('Title'), font: 'Inter-Regular', fontSize: 120, fillColor: [1, 0.8, 0] },
        change: (p) => Object.assign(text(p), { font: 'Inter-Regular', fontSize: 120, fillColor: [1, 0.8, 0] }),
        reread: ['get_layer_property_tree', { compName: 'Main', layerId: 101, includeValues: true }, (d) => d.tree.find((g) => g.name === 'Text').children[0].value.font === 'Inter-Regular'] },
      { name: 'add_text_animator', tool: 'add_text_animator', args: { ...inMain('Title'), name: 'Fade up', properties: { opacity: 0, position: [0, 40] }, range: { offset: 25 } },
        change: (p, data, after) => {
          const animator = propertySpec(layerSpec(after, 'Main', 'Title'), 'ADBE Text Properties', 'ADBE Text Animators').properties[0];
          assert.deepEqual(animator.properties[1].properties.map((entry) => [entry.matchName, entry.value]), [['ADBE Text Opacity', 0], ['ADBE Text Position 3D', [0, 40, 0]]]);
          assert.equal(animator.properties[0].properties[0].properties[2].value, 25);
          assert.equal(animator.name, 'Fade up');
          propertySpec(layerSpec(p, 'Main', 'Title'), 'ADBE Text Properties', 'ADBE Text Animators').properties.push(animator);
        },
        reread: ['get_layer_property_tree', { compName: 'Main', layerId: 101, includeValues: true, maxDepth: 6 },
          (d) => d.tree.find((g) => g.name === 'Text').children[1].children[0].name === 'Fade up'] },
      { name: 'apply_expression', tool: 'apply_expression', args: { ...onProperty('Controls', 'Scale'), expression: '[100, 100] * (1 + time)' },
        change: (p) => Object.assign(prop(p, 'Controls', 'ADBE Transform Group', 'ADBE Scale'), { expression: '[100, 100] * (1 + time)', expressionEnabled: true }),
        reread: ['get_comp_tree', { target: main, detail: 'with-expressions' }, (d) => d.layers.find((l) => l.name === 'Controls').expressionProperties.length === 1] },
      { name: 'set_layer_parent', tool: 'set_layer_parent', args: { ...inMain('Background'), parent: { id: 102 } },
        change: (p) => {
          layerSpec(p, 'Main', 'Background').parentId = 102;
          // Parenting keeps the layer in place: its position takes the offset from Controls at (960, 540).
          propertySpec(layerSpec(p, 'Main', 'Background'), 'ADBE Transform Group', 'ADBE Position').value = [0, 0, 0];
        },
        reread: ['get_layer_info', { target: { comp: { id: 1 }, layer: { id: 103 } } }, (d) => d.layer.parent.id === 102] },
      { name: 'set_layer_timing', tool: 'set_layer_timing', args: { ...inMain('Background'), inPoint: 0.5, outPoint: 3 },
        change: (p) => Object.assign(layerSpec(p, 'Main', 'Background'), { inPoint: 0.5, outPoint: 3 }),
        reread: ['get_layer', inMain('Background'), (d) => d.layer.inPoint === 0.5 && d.layer.outPoint === 3] },
      { name: 'add_effect_with_params', tool: 'add_effect_with_params', args: { ...inMain('Background'), effect: 'Gaussian Blur', params: { Blurriness: 12 } },
        change: (p) => prop(p, 'Background', 'ADBE Effect Parade').properties.push({ matchName: 'ADBE Gaussian Blur 2', name: 'Gaussian Blur',
          properties: [{ matchName: 'ADBE Gaussian Blur 2-0001', name: 'Blurriness', value: 12 }, { matchName: 'ADBE Gaussian Blur 2-0002', name: 'Blur Dimensions', value: 1 }] }),
        reread: ['get_layer_property_tree', { compName: 'Main', layerId: 103, includeValues: true, maxDepth: 3 }, (d) => d.tree.find((g) => g.name === 'Effects').children[0].children[0].value === 12] },
      { name: 'create_mask', tool: 'create_mask', args: { ...inMain('Background'), rect: [10, 20, 100, 50], name: 'Window' },
        change: (p) => prop(p, 'Background', 'ADBE Mask Parade').properties.push({ matchName: 'ADBE Mask Atom', name: 'Window', properties: [
          { matchName: 'ADBE Mask Shape', name: 'Mask Path', value: { vertices: [[10, 20], [110, 20], [110, 70], [10, 70]], inTangents: [[0, 0], [0, 0], [0, 0], [0, 0]], outTangents: [[0, 0], [0, 0], [0, 0], [0, 0]], closed: true } },
          { matchName: 'ADBE Mask Feather', name: 'Mask Feather', value: [0, 0] },
          { matchName: 'ADBE Mask Opacity', name: 'Mask Opacity', value: 100 },
          { matchName: 'ADBE Mask Offset', name: 'Mask Expansion', value: 0 }] }),
        reread: ['get_path', { ...inMain('Background'), mask: 'Window' }, (d) => d.path.vertices[2].join() === '110,70'] },
      { name: 'duplicate_layer', tool: 'duplicate_layer', args: { ...inMain('Controls'), name: 'Controls copy' },
        change: (p, data, after) => {
          const copy = createdLayer(after, 'Main', data.layer.id);
          assert.deepEqual({ ...copy, id: 102, name: 'Controls' }, layerSpec(p, 'Main', 'Controls'));
          const layers = compSpec(p, 'Main').layers;
          layers.splice(layers.indexOf(layerSpec(p, 'Main', 'Controls')), 0, copy);
        },
        reread: ['find', { query: 'Controls copy', kind: 'layer', matchMode: 'exact' }, (d) => d.count === 1] },
      { name: 'set_comp_settings', tool: 'set_comp_settings', args: { target: { comp: { name: 'Unused' } }, name: 'Outro', width: 1080, height: 1920, frameRate: 30, bgColor: [1, 1, 1] },
        change: (p) => Object.assign(p.items.find((item) => item.id === 4), { name: 'Outro', width: 1080, height: 1920, frameRate: 30, bgColor: [1, 1, 1] }),
        reread: ['get_comp', { target: { comp: { id: 4 } } }, (d) => d.comp.name === 'Outro' && d.comp.height === 1920] },
      { name: 'set_work_area', tool: 'set_work_area', args: { target: main, start: 0.5, end: 2.5 },
        change: (p) => Object.assign(compSpec(p, 'Main'), { workAreaStart: 0.5, workAreaDuration: 2 }),
        reread: ['get_comp', { target: main }, (d) => d.comp.workAreaStart === 0.5 && d.comp.workAreaDuration === 2] },
    ];
    for (const row of table) await proveChange(session, row);

    const groups = session.undoGroups();
    const moved = await session.call('set_current_time', { target: main, time: 2 });
    assert.equal(moved.evidence.verified, true);
    assert.equal((await session.call('get_active_context')).data.currentTime, 2);
    assert.equal(session.undoGroups(), groups, 'moving the time indicator is no project change');
    const footage = await session.call('list_footage');
    // The solid made above is a footage item too, as in After Effects' Project panel.
    assert.deepEqual(footage.data.footage.map((f) => f.name), ['plate.png', 'orphan.wav', 'Plate']);
    for (const [tool, args, code] of [
      ['set_text_style', { ...inMain('Title'), font: 'Comic Neue' }, 'FONT_NOT_FOUND'],
      ['add_effect_with_params', { ...inMain('Background'), effect: 'Lens Flare 9000' }, 'EFFECT_NOT_FOUND'],
      ['add_effect_with_params', { ...inMain('Background'), effect: 'ADBE Fill', params: { Loudness: 3 } }, 'PROPERTY_NOT_FOUND'],
      ['create_mask', { ...inMain('Background'), rect: [0, 0, 0, 10] }, 'INVALID_ARGUMENT'],
    ]) {
      const before = session.project();
      const refused = await session.call(tool, args);
      assert.equal(refused.error?.code, code, `${tool}: ${JSON.stringify(refused)}`);
      assert.ok(refused.error.hint.length > 0);
      assert.deepEqual(session.project(), before, `${tool}: unchanged`);
    }
  });
});

test('arranging: order, names, stagger, split, comp copies, viewer, paths, reversed and text keyframes', async () => {
  await withSession({ fixture: propertyFixture() }, async (session) => {
    const moveTo = (p, id, index) => {
      const layers = compSpec(p, 'Main').layers;
      const layer = layers.splice(layers.findIndex((entry) => entry.id === id), 1)[0];
      layers.splice(index, 0, layer);
    };
    const maskPath = (p) => propertySpec(layerSpec(p, 'Main', 'Background'), 'ADBE Mask Parade', 'ADBE Mask Atom', 'ADBE Mask Shape');
    const table = [
      { name: 'reorder to the bottom', tool: 'reorder_layers', args: { ...inMain('Title'), to: 'bottom' },
        change: (p) => moveTo(p, 101, 4),
        reread: ['get_comp_tree', { target: main }, (d) => d.layers.at(-1).id === 101] },
      { name: 'reorder before a layer', tool: 'reorder_layers', args: { ...inMain('Badge'), before: { name: 'Controls' } },
        change: (p) => moveTo(p, 105, 0),
        reread: ['get_comp_tree', { target: main }, (d) => d.layers[0].id === 105] },
      { name: 'rename several', tool: 'batch_rename_layers', args: { target: main, renames: [{ layer: { id: 102 }, name: 'CTRL' }, { layer: { name: 'Plate' }, name: 'BG plate' }] },
        change: (p) => {
          layerSpec(p, 'Main', 'Controls').name = 'CTRL';
          layerSpec(p, 'Main', 'Plate').name = 'BG plate';
        },
        reread: ['find', { query: 'CTRL', kind: 'layer' }, (d) => d.count === 1] },
      { name: 'stagger', tool: 'stagger_layers_or_keyframes', args: { target: main, layers: [{ id: 103 }, { id: 104 }], step: 0.25, start: 0.5 },
        change: (p) => {
          Object.assign(compSpec(p, 'Main').layers.find((l) => l.id === 103), { startTime: 0.5, inPoint: 0.5, outPoint: 4.5 });
          Object.assign(compSpec(p, 'Main').layers.find((l) => l.id === 104), { startTime: 0.75, inPoint: 0.75, outPoint: 4.75 });
        },
        reread: ['get_layer', { target: { comp: main.comp, layer: { id: 104 } } }, (d) => d.layer.inPoint === 0.75] },
      { name: 'split', tool: 'split_layer', args: { ...inMain('Badge'), time: 2 },
        change: (p, data, after) => {
          const second = createdLayer(after, 'Main', data.second.id);
          assert.equal(second.inPoint, 2);
          layerSpec(p, 'Main', 'Badge').outPoint = 2;
          compSpec(p, 'Main').layers.unshift(second);
        },
        reread: ['get_comp_tree', { target: main }, (d) => d.layers[0].inPoint === 2 && d.layers[1].outPoint === 2] },
      { name: 'duplicate a comp', tool: 'duplicate_comp', args: { target: main, name: 'Main v2' },
        change: (p, data, after) => {
          const copy = after.items.find((item) => item.id === data.comp.id);
          assert.deepEqual(copy.layers.map((l) => l.name), compSpec(p, 'Main').layers.map((l) => l.name));
          p.items.push(copy);
        },
        reread: ['get_comp', { target: { comp: { name: 'Main v2' } } }, (d) => d.comp.numLayers === 6] },
      { name: 'clone a comp structure', tool: 'clone_comp_structure', args: { target: main, name: 'Shot 2' },
        change: (p, data, after) => {
          const clone = after.items.find((item) => item.id === data.comp.id);
          const source = structuredClone(compSpec(p, 'Main'));
          const strip = (node) => {
            if (['ADBE Effect Parade', 'ADBE Mask Parade'].includes(node.matchName)) node.properties = [];
            else if (node.properties) node.properties.forEach(strip);
            else if (node.valueType !== 'MARKER') {
              delete node.keys;
              // A removed expression leaves the property as one that never had one.
              if (node.expression) for (const key of ['expression', 'expressionEnabled', 'expressionError']) delete node[key];
            }
          };
          for (const layer of source.layers) layer.properties.forEach(strip);
          const ids = new Map(source.layers.map((layer, i) => [layer.id, clone.layers[i].id]));
          for (const layer of source.layers) {
            layer.id = ids.get(layer.id);
            if (layer.parentId !== undefined) layer.parentId = ids.get(layer.parentId);
          }
          assert.deepEqual(clone, { ...source, id: data.comp.id, name: 'Shot 2' });
          p.items.push(clone);
        },
        reread: ['get_comp_tree', { target: { comp: { name: 'Shot 2' } }, detail: 'with-expressions' }, (d) => d.layers.every((l) => l.expressionProperties.length === 0)] },
      { name: 'set a mask path', tool: 'set_path', args: { ...inMain('Background'), mask: 'Mask 1', path: { vertices: [[0, 0], [50, 0], [50, 50], [0, 50]] } },
        change: (p) => {
          maskPath(p).value = { vertices: [[0, 0], [50, 0], [50, 50], [0, 50]], inTangents: [[0, 0], [0, 0], [0, 0], [0, 0]], outTangents: [[0, 0], [0, 0], [0, 0], [0, 0]], closed: true };
        },
        reread: ['get_path', { ...inMain('Background'), mask: 1 }, (d) => d.path.vertices.length === 4] },
      { name: 'text keyframes', tool: 'set_source_text_keyframes', args: { ...inMain('Title'), keyframes: [{ time: 0, text: 'Three' }, { time: 1, text: 'Two' }] },
        change: (p) => {
          const source = propertySpec(layerSpec(p, 'Main', 'Title'), 'ADBE Text Properties', 'ADBE Text Document');
          source.keys = ['Three', 'Two'].map((text, time) => ({ time, value: { ...source.value, text }, inInterpolation: 6614, outInterpolation: 6614 }));
        },
        reread: ['get_layer_property_tree', { compName: 'Main', layerId: 101, includeKeyframes: true }, (d) => d.tree.find((g) => g.name === 'Text').children[0].keyframes.length === 2] },
      { name: 'reverse keyframes', tool: 'reverse_keyframes', args: onProperty('Title', 'Source Text'),
        change: (p) => {
          const keys = propertySpec(layerSpec(p, 'Main', 'Title'), 'ADBE Text Properties', 'ADBE Text Document').keys;
          [keys[0].value.text, keys[1].value.text] = [keys[1].value.text, keys[0].value.text];
        },
        reread: ['get_layer_property_tree', { compName: 'Main', layerId: 101, includeKeyframes: true, includeValues: true }, (d) => d.tree.find((g) => g.name === 'Text').children[0].value.text !== undefined] },
    ];
    for (const row of table) await proveChange(session, row);
    await proveChange(session, { name: 'ease and move keyframes', tool: 'edit_keyframes', args: { ...onProperty('Title', 'Source Text'), keys: [2], shift: 1 },
      change: (p) => {
        propertySpec(layerSpec(p, 'Main', 'Title'), 'ADBE Text Properties', 'ADBE Text Document').keys[1].time = 2;
      },
      reread: ['get_layer_property_tree', { compName: 'Main', layerId: 101, includeKeyframes: true }, (d) => d.tree.find((g) => g.name === 'Text').children[0].keyframes[1].time === 2] });
    await proveChange(session, { name: 'remove a keyframe', tool: 'edit_keyframes', args: { ...onProperty('Title', 'Source Text'), keys: [1], remove: true },
      change: (p) => {
        propertySpec(layerSpec(p, 'Main', 'Title'), 'ADBE Text Properties', 'ADBE Text Document').keys.shift();
      },
      reread: ['get_layer_property_tree', { compName: 'Main', layerId: 101, includeKeyframes: true }, (d) => d.tree.find((g) => g.name === 'Text').children[0].keyframes.length === 1] });
    // The split left two layers named Badge, and the plate was renamed: these go by id.
    const byId = (id) => ({ target: { comp: { name: 'Main' }, layer: { id } } });
    const contentsOf = (p, id) => propertySpec(compSpec(p, 'Main').layers.find((layer) => layer.id === id), 'ADBE Root Vectors Group');
    await proveChange(session, { name: 'an ellipse path', tool: 'path_from_primitive', args: { ...byId(105), primitive: 'ellipse', size: [100, 50], name: 'Dot' },
      change: (p, data, after) => {
        const drawn = contentsOf(after, 105).properties.at(-1);
        assert.deepEqual(drawn.properties[0].value.vertices, [[0, -25], [50, 0], [0, 25], [-50, 0]]);
        contentsOf(p, 105).properties.push(drawn);
      },
      reread: ['get_shape_contents', byId(105), (d) => d.contents.at(-1).name === 'Dot'] });
    await proveChange(session, { name: 'a track matte', tool: 'set_track_matte', args: { ...byId(104), matte: { id: 103 }, type: 'luma' },
      change: (p) => Object.assign(layerSpec(p, 'Main', 'BG plate'), { trackMatteId: 103, trackMatteType: 5015 }),
      reread: ['get_layer', byId(104), (d) => d.layer.trackMatte.matte === 103 && d.layer.trackMatte.type === 'luma'] });
    await proveChange(session, { name: 'precompose', tool: 'precompose_layers', args: { target: main, layers: [{ id: 103 }, { id: 104 }], name: 'Plates' },
      change: (p, data, after) => {
        const inner = after.items.find((item) => item.name === 'Plates');
        const layers = compSpec(p, 'Main').layers;
        const moved = layers.filter((layer) => layer.id === 103 || layer.id === 104);
        assert.deepEqual(inner.layers, moved);
        p.items.push(inner);
        const at = layers.indexOf(moved[0]);
        compSpec(p, 'Main').layers = layers.filter((layer) => !moved.includes(layer));
        compSpec(p, 'Main').layers.splice(at, 0, createdLayer(after, 'Main', data.layer.id));
        assert.equal(data.layer.name, 'Plates');
      },
      reread: ['get_comp_tree', { target: { comp: { name: 'Plates' } } }, (d) => d.layers.length === 2] });

    const markers = [
      { name: 'a comp marker', tool: 'manage_markers', args: { target: main, action: 'add', time: 1.5, comment: 'beat', duration: 0.5 },
        change: (p) => {
          compSpec(p, 'Main').markers.keys = [{ time: 1.5, value: { comment: 'beat', duration: 0.5, chapter: '' } }];
        },
        reread: ['manage_markers', { target: main, action: 'list' }, (d) => d.markers[0].comment === 'beat'] },
      { name: 'a layer marker', tool: 'manage_markers', args: { target: { comp: main.comp, layer: { id: 102 } }, action: 'add', time: 2, comment: 'hit' },
        change: (p) => {
          propertySpec(layerSpec(p, 'Main', 'CTRL'), 'ADBE Marker').keys = [{ time: 2, value: { comment: 'hit', duration: 0, chapter: '' } }];
        },
        reread: ['manage_markers', { target: { comp: main.comp, layer: { id: 102 } }, action: 'list' }, (d) => d.markers.length === 1 && d.markers[0].time === 2] },
      { name: 'remove a marker', tool: 'manage_markers', args: { target: main, action: 'remove', time: 1.5 },
        change: (p) => {
          delete compSpec(p, 'Main').markers.keys;
        },
        reread: ['manage_markers', { target: main, action: 'list' }, (d) => d.markers.length === 0] },
    ];
    for (const row of markers) await proveChange(session, row);
    const noMarker = await session.call('manage_markers', { target: main, action: 'remove', time: 3 });
    assert.equal(noMarker.error.code, 'KEYFRAME_NOT_FOUND');

    const shown = await session.call('set_viewer', { target: { comp: { name: 'Main v2' } }, time: 1 });
    assert.equal(shown.evidence.verified, true);
    assert.equal((await session.call('get_active_context')).data.activeComp.name, 'Main v2');
    const filesRoot = path.join(session.dir, 'project/.kiv-files');
    const still = await session.call('snapshot_frame', { target: main, time: 1 }, { 'kiv/readRoots': [filesRoot] });
    assert.equal(fs.readFileSync(still.data.pngPath).subarray(1, 4).toString(), 'PNG');
    assert.deepEqual([still.data.time, still.data.comp.id], [1, 1]);
  });
});

test('reads and runtime tools: find, installed resources, connection, tool loading, frames', async () => {
  await withSession({}, async (session) => {
    const found = await session.call('find', { query: 'a' });
    assert.deepEqual(found.data.matches.map((m) => `${m.kind}:${m.name}`),
      ['composition:Main', 'folder:Assets', 'footage:plate.png', 'footage:orphan.wav', 'layer:Background', 'layer:Plate']);
    const fonts = await session.call('list_installed', { kind: 'fonts', query: 'arial' });
    assert.deepEqual(fonts.data.fonts.map((f) => f.postScriptName), ['ArialMT', 'Arial-BoldMT']);
    const connection = await session.call('check_ae_connection');
    assert.equal(connection.data.connected, true);
    assert.equal(connection.data.aeVersion, '24.3x1');
    const loaded = await session.call('load_ae_tools', { names: ['set_property', 'no_such_tool'] });
    assert.deepEqual([loaded.data.tools[0].name, loaded.data.tools[0].changesProject, loaded.data.unknown], ['set_property', true, ['no_such_tool']]);
    assert.equal(loaded.data.tools[0].inputSchema, undefined, 'the schema is the one tools/list holds');
    const filesRoot = path.join(session.dir, 'project/.kiv-files');
    const frames = await session.call('view_frames', { frames: [{ comp: { id: 1 }, time: 0 }, { comp: { name: 'Main' }, time: 2 }] }, { 'kiv/readRoots': [filesRoot] });
    assert.equal(frames.ok, true, JSON.stringify(frames));
    assert.deepEqual(frames.data.frames.map((f) => [f.time, f.source.comp.id]), [[0, 1], [2, 1]]);
    assert.ok(frames.data.sheetPath.startsWith(filesRoot));
    assert.equal(fs.readFileSync(frames.data.sheetPath).subarray(1, 4).toString(), 'PNG');
    const one = await session.call('view_frames', { target: main, times: [1] }, { 'kiv/readRoots': [filesRoot] });
    assert.equal(one.data.sheetPath, one.data.frames[0].path);
  });
});

// A project with two layers of one name, so a name alone is ambiguous.
const twinFixture = () => {
  const fixture = baseFixture();
  fixture.project.items[0].layers.push({ id: 110, name: 'Twin', type: 'null' }, { id: 111, name: 'Twin', type: 'null' });
  return fixture;
};

test('wrong or unknown names and values: one error with its hint, the project unchanged', async () => {
  await withSession({ fixture: twinFixture() }, async (session) => {
    const missing = path.join(session.dir, 'missing.png');
    const outside = path.join(session.dir, 'outside.png');
    fs.writeFileSync(outside, 'png');
    const table = [
      ['set_property', { ...onProperty('Nope', 'Opacity'), value: 1 }, 'LAYER_NOT_FOUND', /get_comp_tree/],
      ['set_layer', { ...inMain('Twin'), solo: true }, 'LAYER_AMBIGUOUS', /"id": 110/],
      ['set_property', { ...onProperty('Title', 'Loudness'), value: 1 }, 'PROPERTY_NOT_FOUND', /get_layer_property_tree/],
      ['set_property', { ...onProperty('Title', 'Opacity'), value: [1, 2] }, 'INVALID_ARGUMENT', /a number/],
      ['set_property', { ...onProperty('Title', 'Position'), value: [1, 2] }, 'PROPERTY_HAS_KEYFRAMES', /removeKeyframes/],
      ['set_property', { ...onProperty('Title', 'Opacity'), keyframes: [{ time: 0, value: 0 }, { time: -1, value: 5 }] }, 'INVALID_ARGUMENT', /time/],
      ['set_layer', { ...inMain('Title'), parent: { name: 'Title' } }, 'INVALID_ARGUMENT', /another layer/],
      ['create_layer', { target: main, type: 'hologram' }, 'INVALID_TOOL_ARGUMENTS', /"solid", "text"/],
      ['create_composition', { name: 'Main' }, 'COMP_ALREADY_EXISTS', /another name/],
      ['create_composition', { name: 'Fast', frameRate: 120 }, 'INVALID_TOOL_ARGUMENTS', /from 1 to 99/],
      ['create_composition', { name: 'Slow', frameRate: 0.5 }, 'INVALID_TOOL_ARGUMENTS', /from 1 to 99/],
      ['set_comp_settings', { target: main, frameRate: 100 }, 'INVALID_TOOL_ARGUMENTS', /from 1 to 99/],
      ['delete_composition', { target: { comp: { name: 'Nope' } } }, 'COMP_NOT_FOUND', /Main, Unused/],
      ['import_asset', { path: missing }, 'ASSET_FILE_NOT_FOUND', /absolute path/],
      ['replace_footage', { item: { name: 'gone.mov' }, path: outside }, 'PROJECT_ITEM_NOT_FOUND', /find/],
      ['manage_folder', { action: 'delete', folder: { name: 'Assets' } }, 'INVALID_ARGUMENT', /Move its items out/],
      ['batch_ops', { ops: [{ tool: 'render_comp', args: {} }] }, 'INVALID_TOOL_ARGUMENTS', /render_comp on its own/],
      ['add_texture_layers', { target: main, targets: [], texture: { id: 3 } }, 'TEXTURE_NO_TARGET', /selectors/],
      ['set_property', { ...onProperty('Title', 'Transform > Opasity'), value: 1 }, 'PROPERTY_NOT_FOUND', /Transform holds: Anchor Point, Position, Scale, Rotation, Opacity\./],
      ['set_property', { ...onProperty('Title', { matchNamePath: ['ADBE Effect Parade', 'ADBE Gaussian Blur 2', 'Radius'] }), value: 1 }, 'PROPERTY_NOT_FOUND', /Gaussian Blur holds: Blurriness\./],
      ['set_property', { ...onProperty('Title', 'Opasity'), value: 1 }, 'PROPERTY_NOT_FOUND', /Title holds: Anchor Point, Position, Scale, Rotation, Opacity, Blurriness, Source Text, Marker\./],
      ['import_asset', { path: 'outside.png' }, 'INVALID_TOOL_ARGUMENTS', /absolute path/],
      ['import_asset', { path: outside }, 'PATH_OUTSIDE_ALLOWED_ROOTS', /folders Kiv may read/, {}],
      ['batch_ops', { ops: [{ tool: 'import_asset', args: { path: outside } }] }, 'PATH_OUTSIDE_ALLOWED_ROOTS', /folders Kiv may read/, {}],
    ];
    const before = session.project();
    for (const [tool, args, code, hint, meta = { 'kiv/readRoots': [session.dir] }] of table) {
      const envelope = await session.call(tool, args, meta);
      assert.equal(envelope.ok, false, tool);
      assert.equal(envelope.error.code, code, `${tool}: ${JSON.stringify(envelope.error)}`);
      assert.match(envelope.error.hint, hint, `${tool}: ${envelope.error.hint}`);
      assert.deepEqual(session.project(), before, `${tool}: the project is unchanged`);
    }
    const refused = await session.call('import_asset', { path: outside }, { 'kiv/readRoots': [path.join(session.dir, 'project')] });
    assert.equal(refused.error.code, 'PATH_OUTSIDE_ALLOWED_ROOTS');
    session.undo();
    assert.deepEqual(session.project(), before, 'no refused call left anything to undo');
  });
});

test('batch_ops: the third of five fails, two stay applied in one undo group, two are not run', async () => {
  await withSession({}, async (session) => {
    const before = session.project();
    const groups = session.undoGroups();
    const ops = [
      { tool: 'set_property', args: { ...onProperty('Controls', 'Opacity'), value: 10 } },
      { tool: 'set_layer', args: { ...inMain('Background'), name: 'BG' } },
      { tool: 'set_property', args: { ...onProperty('Missing', 'Opacity'), value: 20 } },
      { tool: 'create_layer', args: { target: main, type: 'null' } },
      { tool: 'set_layer', args: { ...inMain('Plate'), enabled: false } },
    ];
    const envelope = await session.call('batch_ops', { ops });
    assert.equal(envelope.ok, false);
    assert.equal(envelope.error.code, 'LAYER_NOT_FOUND');
    assert.match(envelope.error.hint, /get_comp_tree/);
    assert.deepEqual(envelope.data.ops.map((op) => [op.index, op.ok, op.notRun === true, op.verified ?? null]),
      [[0, true, false, true], [1, true, false, true], [2, false, false, null], [3, false, true, null], [4, false, true, null]]);
    assert.deepEqual([envelope.data.applied, envelope.data.failed, envelope.data.notRun], [2, 1, 2]);
    const expected = structuredClone(before);
    propertySpec(layerSpec(expected, 'Main', 'Controls'), 'ADBE Transform Group', 'ADBE Opacity').value = 10;
    layerSpec(expected, 'Main', 'Background').name = 'BG';
    assert.deepEqual(session.project(), expected, 'the project is as after the first two');
    assert.equal(session.undoGroups(), groups + 1);
    session.undo();
    assert.deepEqual(session.project(), before, 'one undo takes back the whole batch');

    const whole = await session.call('batch_ops', { ops: [ops[0], ops[1], ops[3]] });
    assert.equal(whole.ok, true, JSON.stringify(whole));
    assert.equal(whole.evidence.verified, true);
    assert.equal(whole.data.ops.every((op) => op.verified), true);
  });
});
