// One end-to-end session: a dev host, a browser, and their clean-up in every case.
import { launchBrowser } from './browser.mjs';
import { startDevHost } from './devHost.mjs';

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
