#!/usr/bin/env node
// The fake harness sidecar shared by every test: it speaks the harness line protocol on
// its standard streams (one JSON command per input line, one JSON event per output line).
//
// KIV_FAKE_SIDECAR_RECORD  file that receives every input line as read, in order; with
//                          `env` mode, <file>.env receives the launch facts, with
//                          `grandchild` mode, <file>.grandchild the grandchild's pid.
// KIV_FAKE_SIDECAR_MODE    comma-separated modes (default "echo"):
//   echo           session.ready (+ session.state) on session.start; per turn two assistant deltas, the
//                  message, usage and turn.completed; the prompt "hold" keeps the turn open
//                  (its deltas come without the closing message)
//   tool           per turn one tool.invoke per target named in the prompt ("core,client",
//                  default "core"); tool.completed after each result, then turn.completed
//   crash:N        exits with code N at once
//   deaf           after the first session.start stops reading and writes session.state
//                  events every few milliseconds
//   stall          after session.ready writes half an event line and hangs
//   garbage        after session.ready: a non-JSON line of exactly 32 MiB (newline
//                  included), one of 32 MiB + 2, a blank line, non-JSON, bad ids, bad
//                  UTF-8, an invalid line with a secret, then the event "garbage.done"
//   stale          every event is preceded by a copy stamped with an older generation
//   stderr-secrets writes the session token and other secrets to its standard error
//   grandchild     starts a long-lived grandchild
//   env            records its working folder, arguments and KIV_HARNESS_* variables
//   pid            writes its process id to <record>.pid
//   flood          after session.ready writes KIV_FAKE_SIDECAR_FLOOD events (default
//                  100000) as fast as it can, then "flood.done"
//   deep           after session.ready one "deep.event" whose payload nests arrays as deep as
//                  each number of KIV_FAKE_SIDECAR_DEPTHS (comma-separated), then "deep.done"
//   script         per turn the events of the JSON array in the file KIV_FAKE_SIDECAR_SCRIPT
//                  (read at each turn), with the turn's sessionId, runId and generation
//                  filled in where an event lacks them; once every tool.invoke and
//                  host.control among them is answered, turn.completed (a tool.result
//                  carrying `requestUserInput` waits for the "answer" command). An event with
//                  "afterResult": <requestId> waits for that request's tool.result, one
//                  with "afterAnswer": <requestId> for its answer; an
//                  entry {"holdUntilFile": path} holds the rest of the turn until that
//                  file exists (a cancelled turn emits nothing more). The file may instead
//                  hold {"turns": [[...], [...]]}: the n-th turn of the session plays the
//                  n-th list (the last one again for later turns). Any event type may be
//                  scripted: tool.invoke with object or text arguments, with or without a
//                  target, request_user_input, subagent.* and so on.
'use strict';

const fs = require('fs');
const { spawn } = require('child_process');

const LINE_LIMIT = 33554432;
const modes = new Set((process.env.KIV_FAKE_SIDECAR_MODE || 'echo').split(',').map((m) => m.trim()));
const record = process.env.KIV_FAKE_SIDECAR_RECORD || '';
const has = (mode) => modes.has(mode);
const crash = [...modes].find((m) => m.startsWith('crash:'));

if (crash) process.exit(Number(crash.slice('crash:'.length)) || 0);

if (has('env') && record) {
  const env = {};
  for (const [name, value] of Object.entries(process.env)) {
    if (name.startsWith('KIV_HARNESS_')) env[name] = value;
  }
  fs.writeFileSync(`${record}.env`, JSON.stringify({ cwd: process.cwd(), argv: process.argv.slice(1), env }));
}

if (has('pid') && record) fs.writeFileSync(`${record}.pid`, String(process.pid));

let grandchild = null;
if (has('grandchild')) {
  grandchild = spawn(process.execPath, ['-e', 'setInterval(() => {}, 1000)'], { stdio: 'ignore' });
  if (record) fs.writeFileSync(`${record}.grandchild`, String(grandchild.pid));
}

// The generation of each session's last command that carried one.
const generations = new Map();
const openTurns = new Map();

function writeLine(text) {
  fs.writeSync(1, text + '\n');
}

function emit(sessionId, type, payload, extra = {}) {
  const generation = generations.get(sessionId) ?? 0;
  const event = { sessionId, type, payload, generation, ...extra };
  if (has('stale')) writeLine(JSON.stringify({ ...event, generation: Math.max(0, generation - 1) }));
  writeLine(JSON.stringify(event));
}

function startSession(command) {
  const config = command.config || {};
  const sessionId = config.sessionId;
  if (typeof config.generation === 'number') generations.set(sessionId, config.generation);
  if (has('stderr-secrets')) {
    process.stderr.write(`token ${config.sessionToken}\nAuthorization: Bearer fake-bearer-secret\n`);
    process.stderr.write(`key sk-fakeapikey123 and {"sessionToken":"${config.sessionToken}"} x-api-key: fakeheadersecret\n`);
  }
  emit(sessionId, 'session.ready', {});
  if (has('deaf')) return goDeaf(sessionId);
  if (has('stall')) {
    // One write, so a reader that has seen "stall.before" has the half line too.
    const before = JSON.stringify({ sessionId, type: 'stall.before', payload: {}, generation: generations.get(sessionId) });
    fs.writeSync(1, before + '\n{"sessionId":"' + sessionId + '","type":"half');
    setInterval(() => {}, 1000);
    return;
  }
  if (has('garbage')) return writeGarbage(sessionId);
  if (has('flood')) return flood(sessionId);
  if (has('deep')) return writeDeep(sessionId);
  emit(sessionId, 'session.state', { revision: 1 });
}

function goDeaf(sessionId) {
  process.stdin.pause();
  process.stdin.removeAllListeners('data');
  let revision = 0;
  setInterval(() => emit(sessionId, 'session.state', { revision: ++revision }), 5);
}

function writeGarbage(sessionId) {
  writeLine('z'.repeat(LINE_LIMIT - 1));
  writeLine('o'.repeat(LINE_LIMIT + 1));
  writeLine('');
  writeLine('this is not json');
  writeLine(JSON.stringify({ sessionId: 'bad.id', type: 'x', payload: {} }));
  writeLine(JSON.stringify({ sessionId, type: '', payload: {} }));
  writeLine(JSON.stringify({ sessionId, type: 'x', payload: [] }));
  fs.writeSync(1, Buffer.concat([Buffer.from(`{"sessionId":"${sessionId}","type":"x","payload":{"v":"`), Buffer.from([0xff, 0xfe]), Buffer.from('"}}\n')]));
  writeLine(`not json Bearer garbage-bearer-secret ${'y'.repeat(500)}`);
  emit(sessionId, 'garbage.done', {});
}

function flood(sessionId) {
  const count = Number(process.env.KIV_FAKE_SIDECAR_FLOOD || 100000);
  const generation = generations.get(sessionId);
  const chunk = [];
  for (let i = 0; i < count; i += 1) {
    chunk.push(JSON.stringify({ sessionId, type: 'message.delta', runId: 'flood', generation, payload: { text: 'x', index: i } }));
    if (chunk.length === 1000) {
      fs.writeSync(1, chunk.join('\n') + '\n');
      chunk.length = 0;
    }
  }
  if (chunk.length) fs.writeSync(1, chunk.join('\n') + '\n');
  emit(sessionId, 'flood.done', { count });
}

// Written as text: a value this deep is beyond what JSON.stringify can walk.
function writeDeep(sessionId) {
  const generation = generations.get(sessionId);
  const depths = (process.env.KIV_FAKE_SIDECAR_DEPTHS || '').split(',').filter(Boolean).map(Number);
  for (const depth of depths) {
    const head = JSON.stringify({ sessionId, type: 'deep.event', generation }).slice(0, -1);
    writeLine(`${head},"payload":{"depth":${depth},"value":${'['.repeat(depth)}${']'.repeat(depth)}}}`);
  }
  emit(sessionId, 'deep.done', { depths });
}

// The scripted events of a session's next turn.
const turnCounts = new Map();
function scriptFor(sessionId) {
  const script = JSON.parse(fs.readFileSync(process.env.KIV_FAKE_SIDECAR_SCRIPT, 'utf8'));
  if (Array.isArray(script)) return script;
  const index = turnCounts.get(sessionId) ?? 0;
  turnCounts.set(sessionId, index + 1);
  const turns = script.turns ?? [[]];
  return turns[Math.min(index, turns.length - 1)];
}

function scriptedTurn(sessionId, runId) {
  const events = scriptFor(sessionId);
  const pending = new Set();
  for (const event of events) {
    const payload = event.payload || {};
    if (event.type === 'tool.invoke' && payload.requestId) pending.add(payload.requestId);
    if (event.type === 'host.control' && payload.controlId) pending.add(payload.controlId);
  }
  const held = events.filter((event) => event.afterResult !== undefined || event.afterAnswer !== undefined);
  const turn = { runId, pending, held, playing: true };
  openTurns.set(sessionId, turn);
  playScript(sessionId, turn, events.filter((event) => !held.includes(event)), 0);
}

// Emits the script from `index` on; a hold entry waits for its file, polling.
function playScript(sessionId, turn, events, index) {
  for (let at = index; at < events.length; at += 1) {
    if (openTurns.get(sessionId) !== turn) return;
    const event = events[at];
    if (event.holdUntilFile) {
      if (!fs.existsSync(event.holdUntilFile)) {
        setTimeout(() => playScript(sessionId, turn, events, at), 20);
        return;
      }
      continue;
    }
    emitScripted(sessionId, turn.runId, event);
  }
  turn.playing = false;
  if (openTurns.get(sessionId) === turn && turn.pending.size === 0) finishTurn(sessionId);
}

function emitScripted(sessionId, runId, event) {
  const { type, payload, afterResult, afterAnswer, ...extra } = event;
  emit(event.sessionId ?? sessionId, type, payload ?? {}, { runId, ...extra });
}

// The scripted events that waited for this request's result (or answer).
function releaseHeld(sessionId, turn, requestId, key = 'afterResult') {
  for (const event of turn.held ?? []) {
    if (event[key] === requestId) emitScripted(sessionId, turn.runId, event);
  }
}

function finishTurn(sessionId) {
  const turn = openTurns.get(sessionId);
  openTurns.delete(sessionId);
  emit(sessionId, 'turn.completed', { taskStatus: 'completed', stopReason: 'end_turn' }, { runId: turn.runId });
}

function sendTurn(command) {
  const { sessionId, runId, prompt } = command;
  if (has('script')) return scriptedTurn(sessionId, runId);
  if (has('tool')) {
    const targets = String(prompt).split(',').map((t) => t.trim()).filter(Boolean);
    const pending = new Set();
    for (const [index, target] of (targets.length ? targets : ['core']).entries()) {
      const requestId = `${runId}-tool-${index}`;
      pending.add(requestId);
      emit(sessionId, 'tool.invoke', { requestId, toolUseId: requestId, toolName: 'fake_tool', target, arguments: {} }, { runId });
    }
    openTurns.set(sessionId, { runId, pending });
    return;
  }
  const messageId = `${runId}-m1`;
  emit(sessionId, 'assistant.delta', { messageId, delta: 'echo: ' }, { runId });
  emit(sessionId, 'assistant.delta', { messageId, delta: String(prompt) }, { runId });
  if (prompt !== 'hold') emit(sessionId, 'assistant.message', { messageId, role: 'assistant', text: `echo: ${prompt}` }, { runId });
  emit(sessionId, 'usage', { inputTokens: 1, outputTokens: 2 }, { runId });
  if (prompt === 'hold') {
    openTurns.set(sessionId, { runId, pending: new Set() });
    return;
  }
  emit(sessionId, 'turn.completed', { taskStatus: 'completed', stopReason: 'end_turn' }, { runId });
}

// A tool.result settles its request; a result that asks the user (`requestUserInput`)
// keeps it open until the "answer" command, which completes the call.
function toolResult(command, answered = false) {
  const turn = openTurns.get(command.sessionId);
  if (!turn || !turn.pending.has(command.requestId)) return;
  const asks = !answered && command.output && typeof command.output === 'object' && command.output.requestUserInput !== undefined;
  if (!asks) {
    turn.pending.delete(command.requestId);
    const output = answered ? { ok: true, answer: command.answer } : command.output;
    emit(command.sessionId, 'tool.completed', { toolCallId: command.requestId, output }, { runId: turn.runId });
  }
  releaseHeld(command.sessionId, turn, command.requestId, answered ? 'afterAnswer' : 'afterResult');
  if (turn.pending.size === 0 && !turn.playing) finishTurn(command.sessionId);
}

function handle(line) {
  if (record) fs.appendFileSync(record, line + '\n');
  let command;
  try {
    command = JSON.parse(line);
  } catch {
    return;
  }
  if (typeof command.generation === 'number' && command.sessionId) generations.set(command.sessionId, command.generation);
  switch (command.type) {
    case 'session.start': return startSession(command);
    case 'turn.send': return sendTurn(command);
    case 'tool.result': return toolResult(command);
    case 'answer': return toolResult(command, true);
    case 'host.control.result': {
      const turn = openTurns.get(command.sessionId);
      if (turn && turn.pending.delete(command.controlId) && turn.pending.size === 0 && !turn.playing) finishTurn(command.sessionId);
      return undefined;
    }
    case 'turn.cancel': {
      const turn = openTurns.get(command.sessionId);
      openTurns.delete(command.sessionId);
      if (turn) emit(command.sessionId, 'turn.completed', { taskStatus: 'partial', stopReason: 'cancelled' }, { runId: turn.runId });
      return undefined;
    }
    default: return undefined;
  }
}

// Lines arrive in pieces; a line may be up to 32 MiB, so pieces are joined only once the
// line is whole.
let pieces = [];
process.stdin.on('data', (chunk) => {
  let start = 0;
  let newline = chunk.indexOf(0x0a);
  while (newline >= 0) {
    pieces.push(chunk.subarray(start, newline));
    const line = Buffer.concat(pieces).toString('utf8');
    pieces = [];
    handle(line);
    if (has('deaf') && process.stdin.isPaused()) return;
    start = newline + 1;
    newline = chunk.indexOf(0x0a, start);
  }
  if (start < chunk.length) pieces.push(chunk.subarray(start));
});
// The end of input is a parent that went away without stopping us: leave nothing behind.
// (A stop by the desktop kills the whole group instead, grandchild included.)
process.stdin.on('end', () => {
  if (grandchild) grandchild.kill('SIGKILL');
  process.exit(0);
});
