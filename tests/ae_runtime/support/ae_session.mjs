// The real Kiv Runtime (spoken to through the MCP SDK's client, as the desktop does), the
// shipped panel and host scripts, and the After Effects emulator holding the project, all
// in this process but the runtime, so a test can look at the emulated project directly.
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { loadHost } from '../../fakes/ae/host_context.js';
import { runPanelInNode } from '../../fakes/ae/node_panel.js';
import { UNDO_COMMAND } from '../../fakes/ae/ae_model.js';

export const repository = path.resolve(new URL('../../..', import.meta.url).pathname);
export const panelDir = path.join(repository, 'resources/KivTools/ae-cep-extension');
const runtimeRoot = path.join(repository, 'resources/KivTools/ae-mcp-server');
const sdk = createRequire(path.join(runtimeRoot, 'package.json'));
const { Client } = sdk('@modelcontextprotocol/sdk/client/index.js');
const { StdioClientTransport } = sdk('@modelcontextprotocol/sdk/client/stdio.js');

export const baseFixture = () => JSON.parse(fs.readFileSync(path.join(repository, 'tests/fakes/ae/fixture.json'), 'utf8'));

// `cepVersion` is the host version CEP reports to the panel (After Effects' own by default).
export async function startAeSession({ fixture = baseFixture(), env = {}, cepVersion } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kiv-ae-tools-'));
  const userData = path.join(dir, 'user-data');
  const events = [];
  const host = loadHost({ panelDir, fixture, record: (event) => events.push(event) });
  const transport = new StdioClientTransport({
    command: process.execPath,
    args: [path.join(runtimeRoot, 'src/runtime/main.js')],
    env: { ...process.env, KIV_AE_BRIDGE_DIR: path.join(userData, 'Kiv/Dorvane_Bridge'), ...env },
    stderr: 'ignore',
  });
  const client = new Client({ name: 'kiv-test', version: '1.0.0' });
  await client.connect(transport);
  const panel = runPanelInNode({ panelDir, userData, evalHostScript: host.evalHostScript, aeVersion: cepVersion ?? host.app.version });
  const call = async (name, args = {}, meta = undefined) => {
    const result = await client.callTool({ name, arguments: args, ...(meta ? { _meta: meta } : {}) }, undefined, { timeout: 120000 });
    return JSON.parse(result.content[0].text);
  };
  // The panel finds the runtime's bridge record once it is written; wait for its hello.
  await panel.connected;
  return {
    dir,
    call,
    client,
    events,
    app: host.app,
    // The emulated project as JSON, detached from later changes.
    project: () => structuredClone(host.app.project.spec),
    undo: () => host.app.executeCommand(UNDO_COMMAND),
    undoGroups: () => events.filter((event) => event.event === 'undo.begin').length,
    async close() {
      await client.close();
      panel.stop();
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

// Lookups into the project JSON, by the names the fixture uses.
export const compSpec = (project, name) => project.items.find((item) => item.type === 'comp' && item.name === name);
export const layerSpec = (project, comp, name) => compSpec(project, comp).layers.find((layer) => layer.name === name);
export const propertySpec = (owner, ...matchNames) =>
  matchNames.reduce((node, matchName) => node.properties.find((entry) => entry.matchName === matchName), owner);
