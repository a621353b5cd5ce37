// After Effects emulator: runs the shipped panel (CSInterface.js and main.js) and its
// host.jsx unchanged. Only After Effects' objects (over a JSON fixture) and CEP's native
// object are stand-ins; the panel talks to the real runtime over Node's fetch.
//
//   node main.js --panel DIR --fixture FILE --user-data DIR [--record FILE] [--control FILE]
//                [--no-panel] [--no-project] [--script-error] [--chromium]
//
// --record receives one JSON line per event: {"event":"dispatch","tool","jobId","args"}
// for every job host.jsx runs, {"event":"eval","script"} for other scripts, undo groups.
// --control is a JSON file read again while the panel polls: {"paused": true} holds the
// panel's next poll before it reaches the runtime; {"evalDelayMs": n} delays each
// script's answer.
import fs from 'node:fs';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { loadHost } from './host_context.js';
import { runPanelInNode } from './node_panel.js';

const { values: options } = parseArgs({
  options: {
    panel: { type: 'string' },
    fixture: { type: 'string' },
    'user-data': { type: 'string' },
    record: { type: 'string' },
    control: { type: 'string' },
    'no-panel': { type: 'boolean', default: false },
    'no-project': { type: 'boolean', default: false },
    'script-error': { type: 'boolean', default: false },
    chromium: { type: 'boolean', default: false },
  },
});

const record = (entry) => {
  if (options.record) fs.appendFileSync(options.record, JSON.stringify(entry) + '\n');
};
const readControl = () => {
  try {
    return JSON.parse(fs.readFileSync(options.control, 'utf8'));
  } catch {
    return {};
  }
};
const control = options.control ? readControl : () => ({});
const fixture = JSON.parse(fs.readFileSync(options.fixture, 'utf8'));

const { app, evalHostScript } = loadHost({
  panelDir: options.panel,
  fixture,
  noProject: options['no-project'],
  scriptError: options['script-error'],
  record,
});

const userData = path.resolve(options['user-data']);
record({ event: 'start', pid: process.pid });
if (options.chromium) {
  const { runPanelInChromium } = await import('./chromium_panel.js');
  await runPanelInChromium({ panelDir: path.resolve(options.panel), userData, evalHostScript, aeVersion: app.version });
} else if (!options['no-panel']) {
  runPanelInNode({ panelDir: options.panel, userData, evalHostScript, aeVersion: app.version, control });
}
if (!options.chromium) process.on('SIGTERM', () => process.exit(0));
setInterval(() => {}, 1 << 30);
