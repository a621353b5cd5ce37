// Arguments a model gets wrong, through the real runtime and the shipped panel on the
// emulator: each is refused before After Effects sees the job, the answer names the wrong
// argument and what the tool takes there, and the project stays as it was.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { baseFixture, layerSpec, panelDir, startAeSession } from './support/ae_session.mjs';
import { loadHost } from '../fakes/ae/host_context.js';

const main = { comp: { name: 'Main' } };
const inMain = (layer) => ({ target: { comp: { name: 'Main' }, layer: { name: layer } } });
const onProperty = (layer, property) => ({ target: { comp: { name: 'Main' }, layer: { name: layer }, property } });

async function withSession(run) {
  const session = await startAeSession();
  try {
    await run(session);
  } finally {
    await session.close();
  }
}

// The MCP result's error flag and the envelope its text carries.
const callRaw = async (session, name, args) => {
  const result = await session.client.callTool({ name, arguments: args }, undefined, { timeout: 60000 });
  return { isError: result.isError, envelope: JSON.parse(result.content[0].text) };
};
const dispatched = (session) => session.events.filter((event) => event.event === 'dispatch').length;

test('wrong arguments of every tool family are refused before the panel, naming the key and what it takes', async () => {
  await withSession(async (session) => {
    // [tool, arguments, the message names, the hint offers]
    const table = [
      ['create_composition', { name: 'Promo', widht: 1280 }, /"widht" is not one create_composition takes/, /"width"/],
      ['import_asset', { path: path.join(session.dir, 'a.png'), folder: 'Assets' }, /"folder" must be/, /"Root"/],
      ['manage_folder', { action: 'archive', folder: { name: 'Assets' } }, /"action" is "archive"/, /"create", "rename", "move", "delete"/],
      ['set_layer', { ...inMain('Title'), sollo: true }, /"sollo" is not one set_layer takes/, /"solo"/],
      ['set_layer', { ...inMain('Title'), solo: 'yes' }, /"solo" must be a boolean/, /boolean/],
      ['set_layer', { ...inMain('Title'), blendMode: 'dissolve' }, /"blendMode" is "dissolve"/, /"normal", "add", "multiply", "screen", "overlay"/],
      ['set_layer', { target: { comp: { name: 'Main' }, layer: 'Title' }, solo: true }, /"target.layer" must be/, /\{"name": "…"\}/],
      ['create_layer', { target: main, type: 'hologram' }, /"type" is "hologram"/, /"solid", "text"/],
      ['set_property', { ...onProperty('Title', 'Opacity'), keyframes: [{ time: 0, valeu: 0 }] }, /"keyframes\[0\].valeu" is not one/, /"time", "value"/],
      ['set_property', { ...onProperty('Title', 'Opacity'), keyframes: [{ time: 0, value: 0, interpolation: 'smooth' }] },
        /"keyframes\[0\].interpolation" is "smooth"/, /"linear", "bezier", "hold", "easyEase", "easyEaseIn", "easyEaseOut"/],
      ['set_property', { ...onProperty('Title', 'Opacity'), keyframes: [{ time: 0, value: 0, easeIn: { speed: 0, influence: 150 } }] },
        /"keyframes\[0\].easeIn.influence" must be <= 100/, /inputSchema/],
      ['set_property', { ...inMain('Title'), value: 50 }, /Missing required argument "target.property"/, /"layer", "property"/],
      ['set_text_style', { ...inMain('Title'), justification: 'middle' }, /"justification" is "middle"/, /"center"/],
      ['add_text_animator', { ...inMain('Title'), properties: { opacty: 0 } }, /"properties.opacty" is not one/, /"opacity"/],
      ['set_track_matte', { ...inMain('Background'), matte: { name: 'Title' }, type: 'silhouette' }, /"type" is "silhouette"/, /"alphaInverted"/],
      ['reorder_layers', { ...inMain('Title'), to: 'middle' }, /"to" must be "top", "bottom" or a 1-based index/, /"top"/],
      ['edit_keyframes', { ...onProperty('Title', 'Position'), keys: 'some', shift: 1 }, /"keys" must be "all" or 1-based key indices/, /"all"/],
      ['path_from_primitive', { ...inMain('Background'), primitive: 'star', size: [10, 10] }, /"primitive" is "star"/, /"rect", "ellipse"/],
      ['manage_markers', { target: main, action: 'clear' }, /"action" is "clear"/, /"add", "remove", "list"/],
      ['find', { query: 'Main', kind: 'comp' }, /"kind" is "comp"/, /"composition"/],
      ['get_comp', { target: { comp: 'Main' } }, /"target.comp" must be/, /\{"id": n\}/],
      ['load_ae_tools', { names: 'set_property' }, /"names" must be a array/, /array/],
      ['batch_ops', { ops: [{ tool: 'set_layer', args: { ...inMain('Title'), name: 'T' } }, { tool: 'set_layer', args: { ...inMain('Plate'), sollo: true } }] },
        /Operation 2 of 2 \(set_layer\): Argument "sollo" is not one set_layer takes\. Nothing was run\./, /"solo"/],
    ];
    const before = session.project();
    const jobs = dispatched(session);
    for (const [tool, args, message, hint] of table) {
      const { isError, envelope } = await callRaw(session, tool, args);
      assert.equal(isError, true, tool);
      assert.equal(envelope.error.code, 'INVALID_TOOL_ARGUMENTS', `${tool}: ${JSON.stringify(envelope.error)}`);
      assert.match(envelope.error.message, message, tool);
      assert.match(envelope.error.hint, hint, `${tool}: ${envelope.error.hint}`);
      assert.match(envelope.error.hint, /Nothing was sent to After Effects/, tool);
    }
    assert.equal(dispatched(session), jobs, 'no refused call reached the panel');
    assert.deepEqual(session.project(), before, 'the project is unchanged');

    // The same calls written right run, and a panel failure is an error result too.
    const fixed = await callRaw(session, 'set_layer', { ...inMain('Title'), solo: true });
    assert.equal(fixed.isError, false, JSON.stringify(fixed.envelope));
    assert.equal(layerSpec(session.project(), 'Main', 'Title').solo, true);
    const comps = await callRaw(session, 'find', { query: 'Main', kind: 'composition', matchMode: 'exact' });
    assert.deepEqual(comps.envelope.data.matches.map((match) => match.name), ['Main']);
    const missing = await callRaw(session, 'set_layer', { ...inMain('Nope'), solo: true });
    assert.deepEqual([missing.isError, missing.envelope.error.code], [true, 'LAYER_NOT_FOUND']);
  });
});

test('a batch naming a tool it can not run, or too many operations, is refused before any operation runs', async () => {
  await withSession(async (session) => {
    const rename = { tool: 'set_layer', args: { ...inMain('Title'), name: 'Renamed' } };
    const table = [
      [[rename, { tool: 'execute_raw_jsx', args: { script: 'app.project.item(1).name = "Hacked"' } }], /Operation 2 of 2 names execute_raw_jsx, which batch_ops can not run/],
      [[rename, { tool: 'save_project', args: {} }], /save_project, which batch_ops can not run/],
      [[rename, { tool: 'project_checkpoint', args: { label: 'x' } }], /project_checkpoint, which batch_ops can not run/],
      [[rename, { tool: 'kiv_reference_snapshot', args: {} }], /kiv_reference_snapshot, which batch_ops can not run/],
      [[rename, { tool: 'view_frames', args: { target: main, times: [0] } }], /view_frames, which batch_ops can not run/],
      [[rename, { tool: 'batch_ops', args: { ops: [rename] } }], /batch_ops, which batch_ops can not run/],
      [Array.from({ length: 501 }, () => rename), /must NOT have more than 500 items/],
    ];
    const before = session.project();
    const jobs = dispatched(session);
    for (const [ops, message] of table) {
      const envelope = await session.call('batch_ops', { ops });
      assert.equal(envelope.error?.code, 'INVALID_TOOL_ARGUMENTS', JSON.stringify(envelope));
      assert.match(envelope.error.message, message);
    }
    assert.equal(dispatched(session), jobs, 'no refused batch reached the panel');
    assert.deepEqual(session.project(), before, 'nothing of any refused batch was applied');
  });
});

test('the panel refuses a batch with a tool it can not run before running any of it', () => {
  const host = loadHost({ panelDir, fixture: baseFixture() });
  const before = structuredClone(host.app.project.spec);
  const job = { jobId: 'j', tool: 'batch_ops', args: { ops: [{ tool: 'set_layer', args: { ...inMain('Title'), name: 'Renamed' } },
    { tool: 'execute_raw_jsx', args: { script: '1' } }] } };
  const envelope = JSON.parse(host.evalHostScript(`kivDispatch(${JSON.stringify(JSON.stringify(job))})`));
  assert.equal(envelope.error.code, 'INVALID_TOOL_ARGUMENTS');
  assert.match(envelope.error.message, /Operation 2 of 2 names "execute_raw_jsx", which batch_ops can not run\. Nothing was run\./);
  assert.deepEqual(host.app.project.spec, before);
});

test('tools/list gives each tool MCP annotations from its catalogue facts and strict schemas', async () => {
  await withSession(async (session) => {
    const { tools } = await session.client.listTools();
    const hints = (name) => {
      const { readOnlyHint, destructiveHint, idempotentHint } = tools.find((tool) => tool.name === name).annotations;
      return [readOnlyHint, destructiveHint, idempotentHint];
    };
    assert.deepEqual(
      ['get_layer', 'set_property', 'create_layer', 'delete_composition', 'edit_keyframes', 'open_comp'].map(hints),
      [[true, false, true], [false, true, true], [false, false, false], [false, true, true], [false, true, false], [false, false, true]]);
    assert.deepEqual(tools.filter((tool) => tool.inputSchema.additionalProperties !== false).map((tool) => tool.name), []);
  });
});
