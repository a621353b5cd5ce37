// Agent turns end to end: a development host whose harness sidecar is the shared fake in
// its scripted mode, the fake Kiv-Server's routes a turn start needs, and turns started the
// way the composer's send starts them (through the page's development handle).
import { copyFileSync, linkSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, openPage, waitHydrated, waitInPage } from './browser.mjs';
import { startDevHost } from './devHost.mjs';
import { startFakeKivServer } from './fakeKivServer.mjs';
import { scenariosOnFilePeers } from './filePeers.mjs';
import { pageUrlWith, signIn, signOut } from './signIn.mjs';

const FAKES = join(dirname(fileURLToPath(import.meta.url)), '../../../../tests/fakes');
const FAKE_SIDECAR = join(FAKES, 'sidecar/main.js');

// The complete lines of a record file; a line the fake is still writing is left for later.
export const jsonLines = (file) => (existsSync(file) ? readFileSync(file, 'utf8').split('\n').slice(0, -1).filter(Boolean).map((line) => JSON.parse(line)) : []);

// A temporary resource tree with the fake sidecar, and the host started on it. `script` is
// the list of events every turn plays (see the fake's "script" mode); `setScript` replaces it.
// With `runtime` (a scenario of tests/fakes/runtime/sdk) the Kiv Runtime is that fake, and
// `runtimeLines` reads what it recorded; without it the runtime is a stub that never answers.
// `env` adds to (or overrides) the host's environment; `args` adds host arguments; `installed` runs a copy of the host from the program folder
// (`programDir`) the resources lie in, as an installed program runs.
export async function startHarnessHost({ script = [], modes = [], runtime, env = {}, args = [], installed = false } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'kiv-e2e-harness-'));
  const resources = join(dir, 'app/resources');
  mkdirSync(join(resources, 'KivSidecar/dist'), { recursive: true });
  mkdirSync(join(resources, 'KivTools/node'), { recursive: true });
  mkdirSync(join(resources, 'KivSkills'), { recursive: true });
  symlinkSync(FAKE_SIDECAR, join(resources, 'KivSidecar/dist/main.js'));
  symlinkSync('/usr/bin/node', join(resources, 'KivTools/node/node'));
  mkdirSync(join(dir, 'runtime/src/runtime'), { recursive: true });
  writeFileSync(join(dir, 'runtime/src/runtime/main.js'), '// stub runtime\n');
  const scriptFile = join(dir, 'script.json');
  const record = join(dir, 'sidecar.txt');
  writeFileSync(scriptFile, JSON.stringify(script));
  const runtimeRecord = join(dir, 'runtime.txt');
  const runtimeEnv = {
    KIV_AE_MCP_SERVER_ROOT: join(dir, 'runtime'),
    KIV_NODE_PATH: '',
  };
  if (runtime) {
    writeFileSync(join(dir, 'runtime.json'), JSON.stringify(runtime));
    Object.assign(runtimeEnv, {
      KIV_AE_MCP_SERVER_ROOT: join(FAKES, 'runtime/sdk'),
      KIV_NODE_PATH: process.execPath,
      KIV_FAKE_RUNTIME_SCENARIO: join(dir, 'runtime.json'),
      KIV_FAKE_RUNTIME_RECORD: runtimeRecord,
    });
  }
  const programDir = join(dir, 'app');
  const program = join(programDir, 'kiv_dev_host');
  if (installed) {
    try {
      linkSync(process.env.KIV_DEV_HOST_BIN, program);
    } catch {
      copyFileSync(process.env.KIV_DEV_HOST_BIN, program);
    }
  }
  const host = await startDevHost({
    program: installed ? () => program : undefined,
    args: ['--resource-dir', programDir, ...args],
    env: {
      KIV_FAKE_SIDECAR_MODE: ['script', 'pid', ...modes].join(','),
      KIV_FAKE_SIDECAR_SCRIPT: scriptFile,
      KIV_FAKE_SIDECAR_RECORD: record,
      KIV_AE_BRIDGE_DIR: join(dir, 'bridge'),
      ...runtimeEnv,
      ...env,
    },
  });
  const stop = host.stop;
  return Object.assign(host, {
    dir,
    programDir,
    setScript: (events) => writeFileSync(scriptFile, JSON.stringify(events)),
    // Every command line the sidecar read, parsed.
    sidecarLines: () => jsonLines(record),
    // Every event the fake runtime recorded (see tests/fakes/runtime/sdk).
    runtimeLines: () => jsonLines(runtimeRecord),
    sidecarPid: () => (existsSync(`${record}.pid`) ? Number(readFileSync(`${record}.pid`, 'utf8')) : undefined),
    release: (name) => writeFileSync(join(dir, name), ''),
    holdFile: (name) => join(dir, name),
    async stop() {
      await stop();
      rmSync(dir, { recursive: true, force: true });
    },
  });
}

// The Kiv-Server replies of a turn start: credits with the agent budget, and the billing turn.
export function turnRoutes({ balance = 100, budget = { maxUsd: 2 } } = {}) {
  return [
    { method: 'GET', path: '/api/credits', body: { account: { balance, sdkBudget: budget }, ledger: [] } },
    { method: 'POST', pathPrefix: '/api/sessions/', body: { ok: true } },
  ];
}

// Shows the first conversation and starts a turn in it, once the workspace has read its
// conversations back; answers the conversation id.
export async function startTurn(page, prompt, options = {}) {
  await waitHydrated(page);
  return page.evaluate(([text, extra]) => {
    const kiv = window.__kivDev;
    const store = kiv.stores.workspace;
    const id = store.getState().sessions[0].id;
    if (store.getState().activeSessionId !== id) store.setState({ activeSessionId: id });
    window.__kivTurn = kiv.engine.startRun(text, { appendToCurrent: true, runSessionId: id, ...extra });
    return id;
  }, [prompt, options]);
}

export const conversationEvents = (page) =>
  page.evaluate(() => window.__kivDev.stores.workspace.getState().sessions[0].events);

// The events in a short readable form: "user:text", "assistant:text" or the type.
export const eventShape = (events) =>
  events.map((event) => (event.type === 'conversation.message' ? `${event.role}:${event.text}` : event.type));

export const waitForIdle = (page, what = 'the turn to end', timeout = 30000) =>
  waitInPage(page, () => !window.__kivDev.stores.workspace.getState().isRunning, undefined, what, timeout);

// A page in a fresh English context (its clock Playwright's fake one with `clock`), signed
// in with the replies a turn start needs.
async function signedInTurnPage(browser, host, backend, { clock, user, session }) {
  const context = await browser.newContext({ locale: 'en-US' });
  if (clock) await context.clock.install();
  const opened = await openPage(context, pageUrlWith(host, backend));
  await signIn(opened.page, backend, { user, session, routes: turnRoutes() });
  return opened;
}

// One signed-in page on a harness host and the fake Kiv-Server, cleaned up in every case.
// With `clock` the page's clock is installed before it loads (Playwright's fake clock).
export async function withTurnHost(options, run, { clock = false } = {}) {
  const backend = await startFakeKivServer();
  // A host or browser that cannot start still lets the other peers stop, so the file ends.
  let host;
  let browser;
  try {
    host = await startHarnessHost(options);
    browser = await launchBrowser();
    const { page, invokes } = await signedInTurnPage(browser, host, backend, { clock });
    await run({ backend, host, page, invokes });
  } finally {
    await browser?.close();
    await host?.stop();
    await backend.stop();
  }
}

// One harness host and fake Kiv-Server for the file (`options` as for `startHarnessHost`);
// the answered function runs one scenario as `withTurnHost` does, on a fresh browser
// context signed in as the scenario's own account (`user`, passed to `run`), which is
// signed out at its end. The host's records and the server's requests it shows are the
// scenario's own, and its hold files are named for it.
export function turnHostForFile(options = {}) {
  const withScenario = scenariosOnFilePeers(() => startHarnessHost(options));
  return (run, { clock = false, script = [] } = {}) =>
    withScenario(undefined, async ({ host: view, backend, browser, user, session, n }) => {
      const [sidecarSeen, runtimeSeen] = [view.sidecarLines().length, view.runtimeLines().length];
      const file = Object.getPrototypeOf(view);
      const host = Object.assign(view, {
        sidecarLines: () => file.sidecarLines().slice(sidecarSeen),
        runtimeLines: () => file.runtimeLines().slice(runtimeSeen),
        holdFile: (name) => file.holdFile(`${n}-${name}`),
        release: (name) => file.release(`${n}-${name}`),
      });
      host.setScript(script);
      const { page, invokes } = await signedInTurnPage(browser, host, backend, { clock, user, session });
      await run({ backend, host, page, invokes, user });
      await signOut(page);
    });
}

// A screenshot into the test run's artifact folder, when it has one.
export async function screenshot(page, name) {
  const folder = process.env.KIV_E2E_ARTIFACTS;
  if (!folder) return;
  mkdirSync(folder, { recursive: true });
  await page.screenshot({ path: join(folder, name) });
}
