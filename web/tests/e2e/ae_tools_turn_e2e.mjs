// One agent turn that builds a title card through the shipped Kiv Runtime and the After
// Effects emulator from the structured tools alone: the scripted model creates a comp and a
// text layer, fades it in and out with eased opacity keys and views the frame where it is
// fully in. The thread shows the counted summaries and a finished group; the emulated
// project holds the comp, the layer and the eased keys.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { waitInNode, waitOnElement } from './support/browser.mjs';
import { startTurn, waitForIdle, withTurnHost } from './support/harnessTurns.mjs';

const repository = fileURLToPath(new URL('../../..', import.meta.url));
const OPACITY = { matchNamePath: ['ADBE Transform Group', 'ADBE Opacity'] };
const intro = { comp: { name: 'Intro' } };
// In with an easy ease out of the first key and into the second, out the same way.
const FADES = [
  { time: 0, value: 0, interpolation: 'easyEaseOut' },
  { time: 1, value: 100, interpolation: 'easyEaseIn' },
  { time: 3, value: 100, interpolation: 'easyEaseOut' },
  { time: 4, value: 0, interpolation: 'easyEaseIn' },
];

// A call the model makes, and when it makes it: after the previous call's result.
const call = (id, toolName, args, after) => {
  const wait = after ? { afterResult: after } : {};
  return [
    { type: 'tool.started', payload: { toolCallId: id, toolName, arguments: args }, ...wait },
    { type: 'tool.invoke', payload: { requestId: id, toolUseId: id, toolName, target: 'runtime', arguments: args }, ...wait },
  ];
};
const turn = [
  ...call('comp-1', 'create_composition', { name: 'Intro', width: 1280, height: 720, duration: 4, frameRate: 24 }),
  ...call('text-1', 'create_layer', { target: intro, type: 'text', text: 'Hello' }, 'comp-1'),
  ...call('keys-1', 'set_property', { target: { ...intro, layer: { name: 'Hello' }, property: OPACITY }, keyframes: FADES }, 'text-1'),
  ...call('frames-1', 'view_frames', { frames: [{ comp: { name: 'Intro' }, time: 1 }] }, 'keys-1'),
  { type: 'message.completed', payload: { text: 'The title fades in over the first second.' }, afterResult: 'frames-1' },
];

// The emulator, running the shipped panel against the host's runtime through its bridge
// folder; killed by its pid.
function startEmulator(scratch) {
  const userData = join(scratch, 'user-data');
  mkdirSync(userData, { recursive: true });
  const fixture = JSON.parse(readFileSync(join(repository, 'tests/fakes/ae/fixture.json'), 'utf8'));
  fixture.project.path = join(scratch, 'Shot.aep');
  writeFileSync(join(scratch, 'fixture.json'), JSON.stringify(fixture));
  const child = spawn(process.execPath, [join(repository, 'tests/fakes/ae/main.js'), '--panel', join(repository, 'resources/KivTools/ae-cep-extension'),
    '--fixture', join(scratch, 'fixture.json'), '--user-data', userData], { stdio: 'ignore' });
  return {
    bridgeDir: join(userData, 'Kiv/Dorvane_Bridge'),
    stop() {
      if (child.exitCode === null) process.kill(child.pid, 'SIGKILL');
    },
  };
}

test('a turn builds a title card with eased fades through the runtime; the thread counts the steps and the project holds the eased keys', async () => {
  const scratch = mkdtempSync(join(tmpdir(), 'kiv-ae-turn-'));
  const emulator = startEmulator(scratch);
  const env = {
    KIV_AE_MCP_SERVER_ROOT: join(repository, 'resources/KivTools/ae-mcp-server'),
    KIV_NODE_PATH: process.execPath,
    KIV_AE_BRIDGE_DIR: emulator.bridgeDir,
  };
  try {
    await withTurnHost({ script: turn, env }, async ({ host, page }) => {
      const runTool = (toolName, args) => page.evaluate(([name, values]) =>
        window.__kivDev.bridge.callCommand('execute_mcp_agent_tool', { request: { toolName: name, arguments: values, timeoutSeconds: 20 } }), [toolName, args]);
      // The runtime starts on demand and the panel finds it through its bridge record.
      await waitInNode(() => runTool('get_project_info', {}).then((answer) => answer?.result?.ok === true, () => false), 'the emulated panel', 60000);

      await startTurn(page, 'Fade in a title');
      await waitForIdle(page, 'the turn to end', 60000);
      // Each answer the harness got carries the runtime's envelope as its result.
      const results = Object.fromEntries(host.sidecarLines().filter((line) => line.type === 'tool.result').map((line) => [line.requestId, line.output.result]));
      for (const id of ['comp-1', 'text-1', 'keys-1']) assert.equal(results[id]?.evidence?.verified, true, `${id}: ${JSON.stringify(results[id])}`);
      assert.equal(readFileSync(results['frames-1']?.data?.sheetPath ?? '').subarray(1, 4).toString(), 'PNG', JSON.stringify(results['frames-1']));

      const thread = page.locator('.kiv-thread');
      const group = thread.locator('.kiv-tool-group').last();
      await waitOnElement(group, (element) => element.getAttribute('data-kiv-state') === 'done', undefined, 'a finished tool group');
      assert.equal(await group.locator('.kiv-tool-group-title').textContent(), 'Completed 4 steps');
      if ((await group.locator('.kiv-tool-group-head').getAttribute('aria-expanded')) !== 'true') await group.locator('.kiv-tool-group-head').click();
      const labels = await group.locator('.kiv-tool-row .kiv-tool-label').allTextContents();
      assert.deepEqual(labels.map((label) => label.split(' · ')[0]), ['Create compositions × 1', 'Create Layer', 'Set keyframes × 4', 'View Frames']);

      const layer = await runTool('get_layer_property_tree', { compName: 'Intro', layerIndex: 1, includeKeyframes: true, includeValues: true, maxDepth: 2 });
      const data = layer.result.data;
      assert.equal(data.layer.name, 'Hello');
      const opacity = data.tree.find((group) => group.matchName === 'ADBE Transform Group').children.find((property) => property.matchName === 'ADBE Opacity');
      assert.deepEqual(opacity.keyframes.map((key) => key.time), [0, 1, 3, 4]);
      // The emulated project holds the eases: each key eased on the side the script asked for.
      const read = await runTool('get_layer', { target: { ...intro, layer: { name: 'Hello' } } });
      const keys = read.result.data.layer.animation.Opacity.keys;
      assert.deepEqual(keys.map((key) => [key.value, key.interpolation.in, key.interpolation.out]),
        [[0, 'linear', 'bezier'], [100, 'bezier', 'linear'], [100, 'linear', 'bezier'], [0, 'bezier', 'linear']]);
      assert.deepEqual([keys[0].easeOut, keys[3].easeIn], [[{ speed: 0, influence: 33.333 }], [{ speed: 0, influence: 33.333 }]]);
      const comp = await runTool('get_comp', { target: intro });
      assert.deepEqual([comp.result.data.comp.width, comp.result.data.comp.numLayers], [1280, 1]);
    });
  } finally {
    emulator.stop();
    rmSync(scratch, { recursive: true, force: true });
  }
});
