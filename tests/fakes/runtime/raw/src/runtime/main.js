// A runtime that speaks raw lines: it replays the lines a scenario gives, byte for byte,
// and records every byte it receives. Used to test how the core reads and writes the wire.
//
// Environment:
//   KIV_FAKE_RUNTIME_SCENARIO  path of a JSON scenario (optional)
//   KIV_FAKE_RUNTIME_RECORD    path of a file that receives the bytes read from stdin
//   KIV_FAKE_RUNTIME_PID       path of a file that receives this process's pid
// Scenario members:
//   startLines   raw texts written to stdout at start (each written as given, no line feed added)
//   stderrLines  texts written to stderr at start, each followed by a line feed
//   onRequest    {method: [raw texts]}: written when a request of that method arrives;
//                "{id}" in a text becomes the request's id as JSON
//   bigLine      {bytes: N}: at start, one line of N - 1 letters and a line feed
//   replyDelayMs {method: ms}: the scripted lines of that method are written this much later
//   echo         true: answer every request at once (initialize, tools/call, anything)
//   exitOnStdinEnd  false keeps running after end of input (default true)
import fs from 'node:fs';

const scenarioPath = process.env.KIV_FAKE_RUNTIME_SCENARIO;
const scenario = scenarioPath && fs.existsSync(scenarioPath) ? JSON.parse(fs.readFileSync(scenarioPath, 'utf8')) : {};
const recordPath = process.env.KIV_FAKE_RUNTIME_RECORD;
let recordFd = null;
try {
  if (recordPath) recordFd = fs.openSync(recordPath, 'a');
} catch {
  // The test that started this runtime is already over.
}
if (process.env.KIV_FAKE_RUNTIME_PID) fs.writeFileSync(process.env.KIV_FAKE_RUNTIME_PID, String(process.pid));

for (const line of scenario.stderrLines ?? []) process.stderr.write(line + '\n');
for (const line of scenario.startLines ?? []) process.stdout.write(line);

if (scenario.bigLine) process.stdout.write(Buffer.concat([Buffer.alloc(scenario.bigLine.bytes - 1, 'x'), Buffer.from('\n')]));

function answer(message) {
  if (message.id === undefined || typeof message.method !== 'string') return;
  const scripted = scenario.onRequest?.[message.method];
  if (scripted) {
    const write = () => {
      for (const text of scripted) process.stdout.write(text.replaceAll('{id}', JSON.stringify(message.id)));
    };
    const delay = scenario.replyDelayMs?.[message.method];
    if (delay) setTimeout(write, delay);
    else write();
    return;
  }
  if (!scenario.echo) return;
  let result = { structuredContent: { ok: true, echo: message.params?.arguments ?? null } };
  if (message.method === 'initialize') {
    result = { protocolVersion: '2025-06-18', capabilities: { tools: {} }, serverInfo: { name: 'raw', version: '0.0.1-raw' } };
  }
  process.stdout.write(JSON.stringify({ id: message.id, jsonrpc: '2.0', result }) + '\n');
}

let pending = Buffer.alloc(0);
process.stdin.on('data', (chunk) => {
  if (recordFd !== null) fs.writeSync(recordFd, chunk);
  pending = Buffer.concat([pending, chunk]);
  let end;
  while ((end = pending.indexOf(10)) >= 0) {
    const line = pending.subarray(0, end).toString('utf8');
    pending = pending.subarray(end + 1);
    try {
      answer(JSON.parse(line));
    } catch {
      // Not JSON: recorded above, nothing to answer.
    }
  }
});
process.stdin.on('end', () => {
  if (scenario.exitOnStdinEnd !== false) process.exit(0);
});
if (scenario.exitOnStdinEnd === false) setInterval(() => {}, 1 << 30);
