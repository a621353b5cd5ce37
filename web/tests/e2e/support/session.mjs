// One end-to-end session: a dev host, a browser, and their clean-up in every case.
import { launchBrowser, openPage } from './browser.mjs';
import { startDevHost } from './devHost.mjs';
import { backendSince, hostAndServerForFile, hostSince } from './filePeers.mjs';
import { pageUrlWith, scenarioSession, scenarioUser, signIn, signOut } from './signIn.mjs';

export async function withDevHost(run, options) {
  const host = await startDevHost(options);
  const browser = await launchBrowser();
  try {
    await run({ host, browser });
  } finally {
    await browser.close();
    await host.stop();
  }
}

// One dev host (`hostOptions` as for `startDevHost`) and fake Kiv-Server for the file, and
// a function that runs one scenario on a fresh browser context (with Playwright's fake
// clock when `clock`) signed in as the scenario's own account through the email form, with
// `routes` (a list, or a function of the user) scripted first. `beforeSignIn` prepares the
// page or the host; `run` gets {host, page, invokes, backend, user}, the host's records and
// the server's requests limited to the scenario's own. The page signs out at the scenario's end.
export function signedInPagesForFile(hostOptions) {
  const peers = hostAndServerForFile(() => startDevHost(hostOptions));
  let scenarios = 0;
  return async function withSignedInPage(routes, run, { beforeSignIn, clock = false } = {}) {
    const { backend: shared, host: fileHost } = await peers();
    const host = await hostSince(fileHost);
    const n = ++scenarios;
    const user = scenarioUser(n);
    const backend = await backendSince(shared);
    const browser = await launchBrowser();
    try {
      const context = await browser.newContext();
      if (clock) await context.clock.install();
      const { page, invokes } = await openPage(context, pageUrlWith(host, backend));
      if (beforeSignIn) await beforeSignIn({ host, page, user });
      const scripted = typeof routes === 'function' ? routes(user) : routes;
      await signIn(page, backend, { user, session: scenarioSession(user, n), routes: scripted, onboarded: true });
      await run({ host, page, invokes, backend, user });
      await signOut(page);
    } finally {
      await browser.close();
    }
  };
}
