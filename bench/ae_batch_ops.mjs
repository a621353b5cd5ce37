// 100 set_property changes through the real Kiv Runtime, its bridge, the shipped panel and
// the After Effects emulator: once as 100 calls, once as one batch_ops of 100. Prints one
// JSON line with the time per change each way.
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const repository = path.resolve(process.argv[2]);
const { startAeSession } = await import(pathToFileURL(path.join(repository, 'tests/ae_runtime/support/ae_session.mjs')));

const CHANGES = 100;
const change = (i) => ({
  target: { comp: { name: 'Main' }, layer: { name: 'Controls' }, property: { matchNamePath: ['ADBE Transform Group', 'ADBE Opacity'] } },
  value: i % 101,
});

const session = await startAeSession();
try {
  // One warm-up call so both ways start with a loaded runtime and panel.
  await session.call('set_property', change(0));
  let started = performance.now();
  for (let i = 1; i <= CHANGES; i++) {
    const envelope = await session.call('set_property', change(i));
    if (!envelope.ok || envelope.evidence?.verified !== true) throw new Error(JSON.stringify(envelope));
  }
  const callsMs = performance.now() - started;
  started = performance.now();
  const ops = Array.from({ length: CHANGES }, (_, i) => ({ tool: 'set_property', args: change(i + 1) }));
  const batch = await session.call('batch_ops', { ops });
  if (!batch.ok || batch.data.applied !== CHANGES || batch.evidence?.verified !== true) throw new Error(JSON.stringify(batch).slice(0, 2000));
  const batchMs = performance.now() - started;
  process.stdout.write(`${JSON.stringify({ changes: CHANGES, callsMs, batchMs })}\n`);
} finally {
  await session.close();
}
