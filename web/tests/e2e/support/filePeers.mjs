// Peers that the scenarios of one file share (a development host, a fake Kiv-Server):
// started by the first scenario that asks, stopped once the file's tests have ended. Each
// scenario still opens a fresh browser context and signs in as an account of its own, and
// sees only what the peers recorded since it began.
import { after } from 'node:test';
import { launchBrowser } from './browser.mjs';
import { startFakeKivServer } from './fakeKivServer.mjs';
import { scenarioSession, scenarioUser } from './signIn.mjs';

export function peersForFile(start, stop) {
  let started;
  after(async () => {
    const peers = await started?.catch(() => undefined);
    if (peers) await stop(peers);
  });
  return () => (started ??= start());
}

// A fake Kiv-Server and the host `startHost` starts, for the file: {backend, host}.
export function hostAndServerForFile(startHost) {
  return peersForFile(
    async () => {
      const backend = await startFakeKivServer();
      try {
        return { backend, host: await startHost() };
      } catch (failure) {
        await backend.stop();
        throw failure;
      }
    },
    async ({ backend, host }) => {
      await host.stop();
      await backend.stop();
    },
  );
}

// The fake Kiv-Server as one scenario sees it: only the requests made since it began.
export async function backendSince(backend) {
  const seen = (await backend.requests()).length;
  return { ...backend, requests: async () => (await backend.requests()).slice(seen) };
}

// A development host as one scenario sees it: the shell operations it recorded and the lines
// it wrote since the scenario began.
export async function hostSince(host) {
  const [callsSeen, stderrSeen] = [(await host.calls()).length, host.stderr.length];
  const view = Object.create(host, { stderr: { get: () => host.stderr.slice(stderrSeen) } });
  view.calls = async () => (await host.calls()).slice(callsSeen);
  return view;
}

// The scenarios of a file on one fake Kiv-Server and the host `startHost` starts: the
// answered function scripts the server with `routes` (when given) and runs one scenario
// with {host, backend, browser, user, session, n}: views of the peers that see only what
// the scenario did, the file's Chromium (whose contexts close at the scenario's end), and
// the `n`th scenario's own account and session. A scenario that signs in signs out before
// it ends, so the next page on the host starts at the sign-in screen.
export function scenariosOnFilePeers(startHost) {
  const peers = hostAndServerForFile(startHost);
  let scenarios = 0;
  return async function withScenario(routes, run) {
    const shared = await peers();
    if (routes) await shared.backend.setScript({ routes });
    const n = ++scenarios;
    const user = scenarioUser(n);
    const [host, backend] = await Promise.all([hostSince(shared.host), backendSince(shared.backend)]);
    const browser = await launchBrowser();
    try {
      await run({ host, backend, browser, user, session: scenarioSession(user, n), n });
    } finally {
      await browser.close();
    }
  };
}
