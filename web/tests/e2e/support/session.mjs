// One end-to-end session: a dev host, a browser, and their clean-up in every case.
import { launchBrowser, openPage } from './browser.mjs';
import { startDevHost } from './devHost.mjs';
import { scenariosOnFilePeers } from './filePeers.mjs';
import { pageUrlWith, signIn, signOut } from './signIn.mjs';

export async function withDevHost(run, options) {
  const host = await startDevHost(options);
  // A browser that cannot start still lets the peers stop, so the file ends.
  let browser;
  try {
    browser = await launchBrowser();
    await run({ host, browser });
  } finally {
    await browser?.close();
    await host.stop();
  }
}

// The scenarios of a file on one dev host (`hostOptions` as for `startDevHost`) and fake
// Kiv-Server (see `scenariosOnFilePeers`).
export const devHostScenarios = (hostOptions) => scenariosOnFilePeers(() => startDevHost(hostOptions));

// The same, and a function that runs one scenario on a fresh browser context (with
// Playwright's fake clock when `clock`) signed in as the scenario's own account through the
// email form, with `routes` (a list, or a function of the user) scripted first.
// `beforeSignIn` prepares the page or the host; `run` gets {host, page, invokes, backend,
// user}. The page signs out at the scenario's end.
export function signedInPagesForFile(hostOptions) {
  const withScenario = devHostScenarios(hostOptions);
  return (routes, run, { beforeSignIn, clock = false } = {}) =>
    withScenario(undefined, async ({ host, backend, browser, user, session }) => {
      const context = await browser.newContext();
      if (clock) await context.clock.install();
      const { page, invokes } = await openPage(context, pageUrlWith(host, backend));
      if (beforeSignIn) await beforeSignIn({ host, page, user });
      const scripted = typeof routes === 'function' ? routes(user) : routes;
      await signIn(page, backend, { user, session, routes: scripted, onboarded: true });
      await run({ host, page, invokes, backend, user });
      await signOut(page);
    });
}
