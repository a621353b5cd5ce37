// A Kiv Runtime built on the MCP SDK's low-level server over stdio, driven by a scenario
// file that the test may rewrite between calls (it is read again for every request).
//
// Environment:
//   KIV_FAKE_RUNTIME_SCENARIO  path of the JSON scenario (optional)
//   KIV_FAKE_RUNTIME_RECORD    path of a file that receives one JSON line per event:
//                              {"event":"start","pid"}, {"event":"message", "message"}
//                              for every message received, {"event":"cancelled",
//                              "requestId","reason"} when a call is aborted
// Scenario members:
//   serverVersion     serverInfo.version (default "9.8.7-test")
//   initializeDelayMs delay before answering initialize
//   exitOnStart       exit at once with this code, before reading anything
//   stderrLines       texts written to stderr at start
//   exitAfterMs       exit with code 3 this long after start
//   ignoreStdinEnd    keep running after end of input, with a grandchild "sleep" alive
//   keepAlive         keep running while input is paused, as the shipped runtime does (its
//                     bridge server holds it open): a transport that stops reading leaves
//                     the process alive and deaf instead of ending it
//   pages             [{tools: [...], nextCursor}] answered in turn for tools/list
//                     (the cursor "p<n>" asks for page n)
//   endlessPages      every page names a next cursor
//   failPage          the page number (1-based) answered with an internal error
//   listDelayMs       delay before each tools/list answer
//   tools             {name: behaviour} (a behaviour here also replaces the answers of
//                     get_project_info and kiv_runtime_status below); behaviour members
//                       structured: structuredContent; text: one text item;
//                       isError; rpcError {code, message}; delayMs;
//                       slow: wait until the call is cancelled (abort signal)
//   project           the envelope get_project_info answers (default: no project)
//   status            the envelope kiv_runtime_status answers
import fs from 'node:fs';
import { spawn } from 'node:child_process';
import { Server } from '@modelcontextprotocol/sdk/server/index.js';
import { StdioServerTransport } from '@modelcontextprotocol/sdk/server/stdio.js';
import {
  CallToolRequestSchema,
  ErrorCode,
  ListToolsRequestSchema,
  McpError,
} from '@modelcontextprotocol/sdk/types.js';

const scenarioPath = process.env.KIV_FAKE_RUNTIME_SCENARIO;
const readScenario = () => (scenarioPath && fs.existsSync(scenarioPath) ? JSON.parse(fs.readFileSync(scenarioPath, 'utf8')) : {});
const recordPath = process.env.KIV_FAKE_RUNTIME_RECORD;
const record = (entry) => {
  if (recordPath) fs.appendFileSync(recordPath, JSON.stringify(entry) + '\n');
};
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const initial = readScenario();
if (initial.exitOnStart !== undefined) process.exit(initial.exitOnStart);
record({ event: 'start', pid: process.pid });
for (const line of initial.stderrLines ?? []) process.stderr.write(line + '\n');
if (initial.exitAfterMs !== undefined) setTimeout(() => process.exit(3), initial.exitAfterMs);

const server = new Server(
  { name: 'kiv-fake-runtime', version: initial.serverVersion ?? '9.8.7-test' },
  { capabilities: { tools: {} } },
);

if (initial.initializeDelayMs) {
  const answerInitialize = server._onrequest.bind(server);
  server._onrequest = (request, extra) => {
    if (request.method === 'initialize') setTimeout(() => answerInitialize(request, extra), initial.initializeDelayMs);
    else answerInitialize(request, extra);
  };
}

server.setRequestHandler(ListToolsRequestSchema, async (request) => {
  const scenario = readScenario();
  const cursor = request.params?.cursor;
  const page = cursor ? Number(cursor.slice(1)) : 1;
  if (scenario.listDelayMs) await sleep(scenario.listDelayMs);
  if (scenario.failPage === page) throw new McpError(ErrorCode.InternalError, `page ${page} failed`);
  if (scenario.endlessPages) {
    return { tools: [{ name: `tool_${page}`, inputSchema: { type: 'object' } }], nextCursor: `p${page + 1}` };
  }
  const pages = scenario.pages ?? [{ tools: [] }];
  const answer = pages[page - 1] ?? { tools: [] };
  return answer;
});

const envelope = (value) => ({ content: [{ type: 'text', text: JSON.stringify(value) }], structuredContent: value });

server.setRequestHandler(CallToolRequestSchema, async (request, extra) => {
  const scenario = readScenario();
  const name = request.params.name;
  const behaviour = scenario.tools?.[name];
  if (!behaviour && name === 'get_project_info') return envelope(scenario.project ?? { ok: false, error: { code: 'AE_NO_PROJECT', message: 'No project is open.' } });
  if (!behaviour && name === 'kiv_runtime_status') return envelope(scenario.status ?? { ok: true, data: { panelConnected: true } });
  if (!behaviour) throw new McpError(ErrorCode.InvalidParams, `Unknown tool: ${name}`);
  if (behaviour.delayMs) await sleep(behaviour.delayMs);
  if (behaviour.slow) {
    const reason = await new Promise((resolve) => {
      if (extra.signal.aborted) resolve(extra.signal.reason);
      extra.signal.addEventListener('abort', () => resolve(extra.signal.reason));
    });
    record({ event: 'cancelled', requestId: extra.requestId, reason: String(reason) });
    await new Promise(() => {});
  }
  if (behaviour.rpcError) throw new McpError(behaviour.rpcError.code, behaviour.rpcError.message);
  const result = { content: [] };
  if (behaviour.text !== undefined) result.content.push({ type: 'text', text: behaviour.text });
  if (behaviour.structured !== undefined) result.structuredContent = behaviour.structured;
  if (behaviour.isError !== undefined) result.isError = behaviour.isError;
  return result;
});

const transport = new StdioServerTransport();
await server.connect(transport);
const deliver = transport.onmessage;
transport.onmessage = (message, extra) => {
  record({ event: 'message', message });
  deliver(message, extra);
};

if (initial.keepAlive) setInterval(() => {}, 1 << 30);

if (initial.ignoreStdinEnd) {
  const grandchild = spawn('sleep', ['1000'], { stdio: 'ignore' });
  record({ event: 'grandchild', pid: grandchild.pid });
  setInterval(() => {}, 1 << 30);
} else {
  process.stdin.on('end', () => process.exit(0));
}
