// Peers that the scenarios of one file share (a development host, a fake Kiv-Server):
// started by the first scenario that asks, stopped once the file's tests have ended. Each
// scenario still opens a fresh browser context and signs in as an account of its own.
import { after } from 'node:test';

export function peersForFile(start, stop) {
  let started;
  after(async () => {
    const peers = await started?.catch(() => undefined);
    if (peers) await stop(peers);
  });
  return () => (started ??= start());
}

// The fake Kiv-Server as one scenario sees it: only the requests made since it began.
export async function backendSince(backend) {
  const seen = (await backend.requests()).length;
  return { ...backend, requests: async () => (await backend.requests()).slice(seen) };
}
