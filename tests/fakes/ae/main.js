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
import vm from 'node:vm';
import { parseArgs } from 'node:util';
import { loadHost } from './host_context.js';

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
const control = () => {
  try {
    return JSON.parse(fs.readFileSync(options.control, 'utf8'));
  } catch {
    return {};
  }
};
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const fixture = JSON.parse(fs.readFileSync(options.fixture, 'utf8'));

const { app, evalHostScript } = loadHost({
  panelDir: options.panel,
  fixture,
  noProject: options['no-project'],
  scriptError: options['script-error'],
  record,
});

const userData = path.resolve(options['user-data']);
const cepNative = {
  evalScript(script, callback) {
    const answer = evalHostScript(script);
    setTimeout(() => callback(answer), control().evalDelayMs ?? 0);
  },
  getSystemPath(kind) {
    return kind === 'userData' ? 'file://' + userData : 'file://' + path.resolve(options.panel);
  },
  getHostEnvironment() {
    return JSON.stringify({ appName: 'AEFT', appVersion: app.version });
  },
};
const cepFs = {
  NO_ERROR: 0,
  ERR_NOT_FOUND: 3,
  readFile(file) {
    try {
      return { err: 0, data: fs.readFileSync(file, 'utf8') };
    } catch {
      return { err: 3, data: '' };
    }
  },
};

// While paused, the panel's request for its next job waits here before it is sent.
const panelFetch = async (url, init) => {
  if (String(url).endsWith('/v1/next')) {
    while (control().paused === true) await sleep(50);
  }
  return fetch(url, init);
};

const runPanelInNode = () => {
  const panel = vm.createContext({ console, setTimeout, clearTimeout, fetch: panelFetch, URL });
  vm.runInContext('var window = globalThis;', panel);
  panel.__adobe_cep__ = cepNative;
  panel.cep = { fs: cepFs };
  for (const file of ['lib/CSInterface.js', 'main.js']) {
    vm.runInContext(fs.readFileSync(path.join(options.panel, file), 'utf8'), panel, { filename: file });
  }
};

record({ event: 'start', pid: process.pid });
if (options.chromium) {
  const { runPanelInChromium } = await import('./chromium_panel.js');
  await runPanelInChromium({ panelDir: path.resolve(options.panel), userData, evalHostScript, aeVersion: app.version });
} else if (!options['no-panel']) {
  runPanelInNode();
}
if (!options.chromium) process.on('SIGTERM', () => process.exit(0));
setInterval(() => {}, 1 << 30);
