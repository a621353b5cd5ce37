// A real kiv_dev_host in a temporary home, with its standard error kept line by line, and
// the token-protected test route it serves.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { ownHomeEnv } from '../../../../scripts/stand-in/home.mjs';
import { bannerOf, stopPeer } from './peerProcess.mjs';

export function isolatedEnv(root) {
  const home = join(root, 'home');
  // The host's process list: empty, so no other test's After Effects shows here.
  const processes = join(root, 'processes');
  mkdirSync(processes, { recursive: true });
  const env = {
    ...process.env,
    // Never the developer's real home or keyring.
    ...ownHomeEnv(home),
    KIV_PROCESS_LIST_ROOT: processes,
  };
  // A Kiv-Server the developer configured is never a test's.
  delete env.KIV_SERVER_URL;
  return env;
}

// `env` adds variables for the host and `args` program arguments (a resource folder, a fake
// sidecar's script), each as a value or as a function of the temporary root, where the test
// may lay out files first. `program`, a function of the temporary root, names another copy
// of the host to run (an update replaces the folder it runs from).
export async function startDevHost({ env, args, program } = {}) {
  assert.ok(process.env.KIV_DEV_HOST_BIN, 'KIV_DEV_HOST_BIN must name the kiv_dev_host program');
  const root = mkdtempSync(join(tmpdir(), 'kiv-e2e-'));
  const hostEnv = { ...isolatedEnv(root), ...(typeof env === 'function' ? env(root) : env) };
  const child = spawn(program ? program(root) : process.env.KIV_DEV_HOST_BIN, typeof args === 'function' ? args(root) : (args ?? []), { env: hostEnv, stdio: ['ignore', 'pipe', 'pipe'] });
  const stderr = [];
  createInterface({ input: child.stderr }).on('line', (line) => {
    stderr.push(line);
    if (process.env.KIV_E2E_VERBOSE) process.stderr.write(`[dev host] ${line}\n`);
  });
  const stdout = [];
  let banner;
  try {
    banner = await bannerOf(child, 'kiv_dev_host', stdout);
  } catch (failure) {
    rmSync(root, { recursive: true, force: true });
    throw failure;
  }
  const [tag, origin, token] = banner.split(' ');
  assert.equal(tag, 'KIV_DEV_HOST');
  const route = async (method, path, body) => {
    const response = await fetch(`${origin}${path}`, {
      method,
      headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return { status: response.status, body: await response.json() };
  };
  return {
    origin,
    token,
    root,
    stderr,
    // Every line of standard output so far, the banner first.
    stdout,
    // The host's temporary home (its application data lies below it).
    home: join(root, 'home'),
    pageUrl: (query = '') => `${origin}/${query ? `?${query}&` : '?'}token=${token}`,
    calls: async () => (await route('GET', '/__kiv/test/calls')).body.calls,
    windowEvent: (window, event) => route('POST', '/__kiv/test/window-event', { window, event }),
    pressShortcut: (shortcut) => route('POST', '/__kiv/test/shortcut', { shortcut }),
    // What later save dialogs answer: a path or file URL, or undefined to cancel.
    setSaveDialog: (chosen) => route('POST', '/__kiv/test/save-dialog', chosen === undefined ? {} : { chosen }),
    saveDialogRequests: async () => (await route('GET', '/__kiv/test/save-dialog')).body.requests,
    // What later folder pickers answer: a folder, or undefined to cancel.
    setFolderDialog: (chosen) => route('POST', '/__kiv/test/folder-dialog', chosen === undefined ? {} : { chosen }),
    async stop() {
      await stopPeer(child);
      rmSync(root, { recursive: true, force: true });
    },
  };
}
