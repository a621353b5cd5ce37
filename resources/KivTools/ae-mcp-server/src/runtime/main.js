// Kiv Runtime: an MCP server on standard input and output through which Kiv reaches After
// Effects. Tool calls become jobs that the Kiv panel inside After Effects takes over a
// loopback HTTP bridge; the bridge's address and secret live in runtime-bridge.json.
import fs from 'node:fs';
import { Server } from '@modelcontextprotocol/sdk/server/index.js';
import { StdioServerTransport } from '@modelcontextprotocol/sdk/server/stdio.js';
import { CallToolRequestSchema, ListToolsRequestSchema } from '@modelcontextprotocol/sdk/types.js';
import { BRIDGE_PROTOCOL, bridgeDir, removeBridgeRecord, writeBridgeRecord } from './bridge_files.js';
import { newBridgeToken, startBridgeServer } from './bridge_server.js';
import { toolCatalogue } from './catalogue.js';
import { JobBroker } from './job_broker.js';
import { ToolCaller } from './tool_calls.js';

const packageInfo = JSON.parse(fs.readFileSync(new URL('../../package.json', import.meta.url), 'utf8'));
const runtimeVersion = packageInfo.version;
const log = (text) => process.stderr.write(`${text}\n`);

const folder = bridgeDir();
const token = newBridgeToken();
const broker = new JobBroker();
const { server: bridge, port } = await startBridgeServer({ broker, token, runtimeVersion, log });
writeBridgeRecord(folder, { protocol: BRIDGE_PROTOCOL, port, token, pid: process.pid });
log(`bridge listening on 127.0.0.1:${port}`);

let stopping = false;
const stop = (code) => {
  if (stopping) return;
  stopping = true;
  removeBridgeRecord(folder, token);
  bridge.closeAllConnections?.();
  bridge.close();
  process.exit(code);
};

const caller = new ToolCaller({ broker, runtimeVersion });
const server = new Server({ name: 'kiv-runtime', version: runtimeVersion }, { capabilities: { tools: {} } });
server.setRequestHandler(ListToolsRequestSchema, async () => ({ tools: toolCatalogue }));
server.setRequestHandler(CallToolRequestSchema, (request, extra) => caller.call(request, extra));

process.stdin.on('end', () => stop(0));
process.on('SIGTERM', () => stop(0));
process.on('SIGINT', () => stop(0));
await server.connect(new StdioServerTransport());
