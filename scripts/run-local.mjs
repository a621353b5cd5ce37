#!/usr/bin/env node
// Starts a Kiv program the way `make run` does. Without a configured Kiv-Server
// (KIV_SERVER_URL) it runs against the project's own stand-in, kiv_fake_server playing
// scripts/stand-in/kiv-server.json (sign-in, the workspace's routes and a scripted model),
// signed in from the start in a data home of its own; without a running After Effects it
// starts the After Effects emulator of tests/fakes/ae on a small project, seen by the
// program alone. What it started ends with the program, or on SIGINT and SIGTERM.
//
//   node scripts/run-local.mjs --program PATH [--server-program PATH] [--stand-in-dir DIR]
//                              [-- PROGRAM ARGUMENTS]
//
// --server-program names kiv_fake_server (default: the one of the program's build folder);
// --stand-in-dir the stand-ins' folder (default: stand-in/ in the program's build folder).
import { spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { dirname, join, resolve } from 'node:path';
import { parseArgs } from 'node:util';
import { fileURLToPath } from 'node:url';
import { ownHomeEnv } from './stand-in/home.mjs';

const repository = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const standIns = join(repository, 'scripts/stand-in');
// The name the core's process list looks for (compared without case).
const AFTER_EFFECTS = 'afterfx.exe';
const SERVER_SCRIPT = join(standIns, 'kiv-server.json');
// The stand-in account's session: the one the stand-in server's email sign-in hands out,
// with tokens of its own (each sign-in's tokens carry their number).
const STAND_IN_SESSION = (() => {
  const login = JSON.parse(readFileSync(SERVER_SCRIPT, 'utf8')).routes.find((route) => route.path === '/api/auth/email/login');
  return JSON.parse(JSON.stringify(login.body).replaceAll('{{n}}', '0'));
})();

const { values: options, positionals } = parseArgs({
  allowPositionals: true,
  options: {
    program: { type: 'string' },
    'server-program': { type: 'string' },
    'stand-in-dir': { type: 'string' },
  },
});
if (!options.program) {
  process.stderr.write('usage: run-local.mjs --program PATH [--server-program PATH] [--stand-in-dir DIR] [-- ARGS]\n');
  process.exit(2);
}
const program = resolve(options.program);

// The build folder the program lies in: the nearest folder above it with a CMake cache.
function buildFolder(file) {
  for (let dir = dirname(file); dir !== dirname(dir); dir = dirname(dir)) {
    if (existsSync(join(dir, 'CMakeCache.txt'))) return dir;
  }
  return dirname(file);
}
const build = buildFolder(program);
const standInDir = resolve(options['stand-in-dir'] ?? join(build, 'stand-in'));

// Every child started, the program among them.
const started = [];
function track(child) {
  started.push(child);
  return child;
}

function stop(child) {
  if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
}

// The first line a child prints, or a failure when it ends first.
function firstLine(child, what) {
  return new Promise((resolveLine, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.once('line', (line) => {
      resolveLine(line);
      // The rest of its output is not needed, but must not fill the pipe.
      child.stdout.resume();
    });
    child.once('exit', (code, signal) => reject(new Error(`${what} ended before it started (${signal ?? code})`)));
  });
}

// A process the core's process list takes for After Effects, unless the list the program
// reads (KIV_PROCESS_LIST_ROOT or /proc) already holds one.
function afterEffectsRunning() {
  const root = process.env.KIV_PROCESS_LIST_ROOT || '/proc';
  let entries = [];
  try {
    entries = readdirSync(root).filter((name) => /^\d+$/.test(name));
  } catch {
    return false;
  }
  const read = (file) => {
    try {
      return readFileSync(file, 'utf8');
    } catch {
      return '';
    }
  };
  return entries.some((pid) => {
    if (read(join(root, pid, 'comm')).trim().toLowerCase() === AFTER_EFFECTS) return true;
    const first = read(join(root, pid, 'cmdline')).split('\0')[0];
    return first.split(/[/\\]/).pop().toLowerCase() === AFTER_EFFECTS;
  });
}

async function startServer() {
  const server = options['server-program'] ? resolve(options['server-program']) : join(build, 'tests/fakes/kiv_server/kiv_fake_server');
  const child = track(spawn(server, ['--script', SERVER_SCRIPT], { stdio: ['ignore', 'pipe', 'inherit'] }));
  const [tag, origin] = (await firstLine(child, 'the stand-in Kiv-Server')).split(' ');
  if (tag !== 'KIV_FAKE_SERVER') throw new Error(`the stand-in Kiv-Server printed ${tag}`);
  return origin;
}

// The emulator on a fresh copy of the small project, and the After Effects process the
// program's own process list shows.
function startAfterEffects() {
  const folder = join(standInDir, 'after-effects');
  rmSync(folder, { recursive: true, force: true });
  const userData = join(folder, 'user-data');
  const processes = join(folder, 'processes');
  mkdirSync(userData, { recursive: true });
  mkdirSync(processes, { recursive: true });
  const project = JSON.parse(readFileSync(join(standIns, 'project.json'), 'utf8'));
  project.project.path = join(folder, 'Stand-in.aep');
  writeFileSync(join(folder, 'project.json'), JSON.stringify(project));
  track(spawn(process.execPath, [join(repository, 'tests/fakes/ae/main.js'), '--panel', join(repository, 'resources/KivTools/ae-cep-extension'),
    '--fixture', join(folder, 'project.json'), '--user-data', userData, '--record', join(folder, 'record.jsonl')], { stdio: 'ignore' }));
  const named = track(spawn('bash', ['-c', 'exec -a AfterFX.exe sleep infinity'], { stdio: 'ignore' }));
  symlinkSync(`/proc/${named.pid}`, join(processes, String(named.pid)));
  return { KIV_AE_BRIDGE_DIR: join(userData, 'Kiv/Dorvane_Bridge'), KIV_PROCESS_LIST_ROOT: processes };
}

// A data home of the stand-in's own, holding its signed-in session in the file the core
// reads without a keyring (the keyring is out of reach: the session bus points nowhere).
function standInHome() {
  const env = ownHomeEnv(join(standInDir, 'home'));
  // A display opened through the real home's authority file still opens.
  const authority = join(process.env.HOME ?? '', '.Xauthority');
  if (!process.env.XAUTHORITY && process.env.HOME && existsSync(authority)) env.XAUTHORITY = authority;
  const auth = join(env.XDG_DATA_HOME, 'app.velmor.kiv/auth');
  mkdirSync(auth, { recursive: true, mode: 0o700 });
  chmodSync(join(env.XDG_DATA_HOME, 'app.velmor.kiv'), 0o700);
  chmodSync(auth, 0o700);
  const file = join(auth, 'kiv-session.json');
  writeFileSync(file, JSON.stringify(STAND_IN_SESSION), { mode: 0o600 });
  chmodSync(file, 0o600);
  return env;
}

// Ends what was started and waits for it; what outlasts the grace is killed.
const END_GRACE_MS = 5000;
async function endStandIns() {
  await Promise.all(started.map((child) => {
    if (child.exitCode !== null || child.signalCode !== null) return undefined;
    const ended = new Promise((resolveEnd) => child.once('exit', resolveEnd));
    child.kill('SIGTERM');
    const timer = setTimeout(() => child.kill('SIGKILL'), END_GRACE_MS);
    return ended.finally(() => clearTimeout(timer));
  }));
}

let programChild;
for (const signal of ['SIGINT', 'SIGTERM']) {
  process.on(signal, () => {
    if (programChild) return stop(programChild);
    endStandIns().finally(() => process.exit(130));
  });
}

async function main() {
  const env = { ...process.env };
  const named = [];
  if (!process.env.KIV_SERVER_URL?.trim()) {
    mkdirSync(standInDir, { recursive: true });
    env.KIV_SERVER_URL = await startServer();
    Object.assign(env, standInHome());
    named.push(`the stand-in Kiv-Server at ${env.KIV_SERVER_URL} (a scripted model; signed in as ${STAND_IN_SESSION.user.email})`);
  }
  if (!afterEffectsRunning()) {
    mkdirSync(standInDir, { recursive: true });
    Object.assign(env, startAfterEffects());
    named.push('the After Effects emulator (comp "Main" with the text layer "Title")');
  }
  if (named.length > 0) process.stderr.write(`Kiv runs against ${named.join(' and ')}; their files are in ${standInDir}\n`);
  const child = track(spawn(program, positionals, { env, stdio: 'inherit' }));
  programChild = child;
  const [code, signal] = await new Promise((resolveExit) => child.once('exit', (...end) => resolveExit(end)));
  await endStandIns();
  process.exitCode = signal ? 128 + (signal === 'SIGINT' ? 2 : 15) : code ?? 1;
}

main().catch((failure) => {
  process.stderr.write(`run-local: ${failure.message}\n`);
  process.exitCode = 1;
  return endStandIns();
});
