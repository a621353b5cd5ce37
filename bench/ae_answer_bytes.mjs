// Seven tasks a model carries out with the After Effects tools (title card, lower third,
// logo reveal, a text-tracking rig, a 21-operation batch with one bad step, recovery from
// wrong names, reading its own work back), through the MCP SDK client against the real
// runtime, the shipped panel and the After Effects emulator. Prints one JSON line with the
// bytes of every answer (the whole tools/call result as it crosses the wire), per task, and
// the size of tools/list and of one load_ae_tools answer.
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const repository = path.resolve(process.argv[2] ?? path.join(path.dirname(new URL(import.meta.url).pathname), '..'));
const { startAeSession } = await import(pathToFileURL(path.join(repository, 'tests/ae_runtime/support/ae_session.mjs')));

const bytes = (value) => Buffer.byteLength(JSON.stringify(value), 'utf8');
const inComp = (comp) => ({ target: { comp: { name: comp } } });
const onLayer = (comp, layer) => ({ target: { comp: { name: comp }, layer: { name: layer } } });
const onProperty = (comp, layer, property) => ({ target: { comp: { name: comp }, layer: { name: layer }, property } });
const opacity = { matchNamePath: ['ADBE Transform Group', 'ADBE Opacity'] };
const position = { matchNamePath: ['ADBE Transform Group', 'ADBE Position'] };
const scale = { matchNamePath: ['ADBE Transform Group', 'ADBE Scale'] };
const rotation = { matchNamePath: ['ADBE Transform Group', 'ADBE Rotate Z'] };

const tasks = (dir) => [
  { name: 'title card', calls: [
    ['create_composition', { name: 'Title Card', width: 1920, height: 1080, duration: 5, frameRate: 25 }],
    ['create_layer', { ...inComp('Title Card'), type: 'solid', name: 'Backdrop', color: [0.08, 0.08, 0.12] }],
    ['create_layer', { ...inComp('Title Card'), type: 'text', name: 'Headline', text: 'Launch Day' }],
    ['set_text_style', { ...onLayer('Title Card', 'Headline'), fontSize: 120, fillColor: [1, 1, 1] }],
    ['set_property', { ...onProperty('Title Card', 'Headline', opacity), keyframes: [{ time: 0, value: 0 }, { time: 1, value: 100 }, { time: 4, value: 100 }, { time: 5, value: 0 }] }],
    ['set_property', { ...onProperty('Title Card', 'Headline', scale), keyframes: [{ time: 0, value: [80, 80] }, { time: 1, value: [100, 100] }] }],
    ['get_layer', onLayer('Title Card', 'Headline')],
  ] },
  { name: 'lower third', calls: [
    ['create_layer', { ...inComp('Main'), type: 'solid', name: 'Bar', color: [0.9, 0.2, 0.1] }],
    ['create_layer', { ...inComp('Main'), type: 'text', name: 'Name', text: 'Jane Doe' }],
    ['set_property', { ...onProperty('Main', 'Bar', position), value: [480, 900] }],
    ['set_property', { ...onProperty('Main', 'Bar', scale), value: [40, 10] }],
    ['set_layer', { ...onLayer('Main', 'Name'), parent: { name: 'Bar' } }],
    ['set_property', { ...onProperty('Main', 'Bar', position), keyframes: [{ time: 0, value: [-400, 900] }, { time: 0.5, value: [480, 900] }] }],
    ['add_effect_with_params', { ...onLayer('Main', 'Bar'), effect: 'Fill', params: { Color: [1, 1, 1, 1] } }],
  ] },
  { name: 'logo reveal', readRoots: [dir], calls: [
    ['import_asset', { path: path.join(dir, 'logo.png'), name: 'Logo', addToComp: { name: 'Main' } }],
    ['create_mask', { ...onLayer('Main', 'Logo'), rect: [0, 0, 400, 400], name: 'Reveal' }],
    ['set_property', { ...onProperty('Main', 'Logo', scale), keyframes: [{ time: 0, value: [0, 0] }, { time: 1, value: [110, 110] }, { time: 1.4, value: [100, 100] }] }],
    ['set_property', { ...onProperty('Main', 'Logo', opacity), keyframes: [{ time: 0, value: 0 }, { time: 0.5, value: 100 }] }],
    ['add_effect_with_params', { ...onLayer('Main', 'Logo'), effect: 'Glow', params: {} }],
    ['get_layer_property_tree', { ...onLayer('Main', 'Logo') }],
  ] },
  { name: 'text-tracking rig', calls: [
    ['create_layer', { ...inComp('Main'), type: 'null', name: 'Tracking Control' }],
    ['add_effect_with_params', { ...onLayer('Main', 'Tracking Control'), effect: 'Slider Control', params: { Slider: 20 } }],
    ['add_text_animator', { ...onLayer('Main', 'Title'), name: 'Tracking', properties: { tracking: 0 } }],
    ['apply_expression', { ...onProperty('Main', 'Title', rotation), expression: 'thisComp.layer("Tracking Control").effect("Slider Control")("Slider") / 10' }],
    ['get_layer_property_tree', { ...onLayer('Main', 'Title'), includeValues: true, includeExpressions: true }],
  ] },
  { name: '21-operation batch with one bad step', calls: [
    ['batch_ops', { ops: [
      ...Array.from({ length: 20 }, (_, i) => ({ tool: 'set_property',
        args: { ...onProperty('Main', ['Controls', 'Background', 'Plate', 'Title'][i % 4], [opacity, rotation][Math.floor(i / 4) % 2]), value: 10 + i } })),
      { tool: 'set_property', args: { ...onProperty('Main', 'Backgrund', opacity), value: 50 } },
    ] }],
    ['set_property', { ...onProperty('Main', 'Background', opacity), value: 50 }],
  ] },
  { name: 'recovery from wrong names', calls: [
    ['set_property', { ...onProperty('Main', 'Titel', 'Opacity'), value: 80 }],
    ['find', { query: 'Tit', kind: 'layer' }],
    ['set_property', { ...onProperty('Main', 'Title', 'Opasity'), value: 80 }],
    ['set_property', { ...onProperty('Main', 'Title', 'Opacity'), value: 80 }],
    ['add_effect_with_params', { ...onLayer('Main', 'Background'), effect: 'Gausian Blur', params: { Blurriness: 8 } }],
    ['list_installed_effects', { query: 'blur' }],
    ['add_effect_with_params', { ...onLayer('Main', 'Background'), effect: 'Gaussian Blur', params: { Blurriness: 8 } }],
  ] },
  { name: 'reading one\'s own work back', calls: [
    ['get_comp_tree', { ...inComp('Main') }],
    ['get_layer', onLayer('Main', 'Title')],
    ['get_layer_info', onLayer('Main', 'Bar')],
    ['get_layer_property_tree', { ...onLayer('Main', 'Bar'), includeValues: true, includeKeyframes: true }],
    ['get_comp_summary', { ...inComp('Title Card') }],
  ] },
];

const session = await startAeSession();
try {
  fs.writeFileSync(path.join(session.dir, 'logo.png'), 'png');
  const listed = await session.client.listTools();
  const metaBytes = listed.tools.reduce((sum, tool) => sum + (tool._meta ? bytes(tool._meta) : 0), 0);
  const loaded = await session.client.callTool({ name: 'load_ae_tools', arguments: { names: ['set_property', 'create_layer', 'batch_ops'] } });
  const report = { toolsListBytes: bytes(listed), toolsListMetaBytes: metaBytes, loadThreeToolsBytes: bytes(loaded), tasks: [] };
  for (const task of tasks(session.dir)) {
    const answers = [];
    for (const [name, args] of task.calls) {
      const meta = task.readRoots ? { 'kiv/readRoots': task.readRoots } : undefined;
      const result = await session.client.callTool({ name, arguments: args, ...(meta ? { _meta: meta } : {}) }, undefined, { timeout: 120000 });
      const envelope = result.structuredContent ?? JSON.parse(result.content[0].text);
      answers.push({ tool: name, ok: envelope.ok, bytes: bytes(result) });
    }
    report.tasks.push({ name: task.name, bytes: answers.reduce((sum, answer) => sum + answer.bytes, 0), answers });
  }
  report.totalBytes = report.tasks.reduce((sum, task) => sum + task.bytes, 0);
  process.stdout.write(`${JSON.stringify(report)}\n`);
} finally {
  await session.close();
}
