// Times the page's three-way line merge of memory files against npm `node-diff3` on two
// 1 MiB files of 40,000 lines (a third of them blank) that each carry 1,000 edits to a
// shared base. Run by the memory_line_merge benchmark as `node memory_line_merge.mjs <web>`;
// prints one JSON line: {"ownMs", "nodeDiff3Ms", "budgetMs", "bytes", "lines", "mergedLines"},
// with "nodeDiff3Ms" null when node-diff3 had not finished one merge within the budget.
import { createRequire } from 'node:module';
import { Worker } from 'node:worker_threads';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

const web = resolve(process.argv[2] ?? 'web');
const require = createRequire(join(web, 'package.json'));
const LINES = 40_000;
const EDITS = 1_000;
const RUNS = 5;
const NODE_DIFF3_BUDGET_MS = 60_000;

// The page module, bundled from its TypeScript source.
async function loadOwnMerge() {
  const esbuild = require('esbuild');
  const folder = mkdtempSync(join(tmpdir(), 'kiv-bench-merge-'));
  const outfile = join(folder, 'lineMerge.mjs');
  try {
    await esbuild.build({ entryPoints: [join(web, 'src/settings/memory-sync/lineMerge.ts')], bundle: true, format: 'esm', platform: 'node', outfile, logLevel: 'silent' });
    return (await import(pathToFileURL(outfile).href)).mergeLines;
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

// A repeatable stream of numbers, so every run merges the same texts.
function random(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state * 1664525 + 1013904223) >>> 0;
    return state / 2 ** 32;
  };
}

const WORDS = ['layer', 'comp', 'wiggle', 'ease', 'mask', 'null', 'keyframe', 'opacity', 'scale', 'render', 'solid', 'text', 'track', 'shape', 'glow'];

function line(next, length) {
  const words = [];
  let size = 0;
  while (size < length) {
    const word = WORDS[Math.floor(next() * WORDS.length)] + Math.floor(next() * 1000);
    words.push(word);
    size += word.length + 1;
  }
  return words.join(' ');
}

// 40,000 lines, every third one blank, the others sized so the whole text is about 1 MiB.
function baseLines(next) {
  const lines = [];
  for (let i = 0; i < LINES; i += 1) lines.push(i % 3 === 2 ? '' : line(next, 34));
  return lines;
}

// 1,000 edits spread over the text: a changed line, a new line or a removed line.
function edited(base, next, tag) {
  const lines = [...base];
  const stride = Math.floor(lines.length / EDITS);
  for (let edit = EDITS - 1; edit >= 0; edit -= 1) {
    const at = edit * stride + Math.floor(next() * stride);
    const kind = edit % 3;
    if (kind === 0) lines[at] = `${tag} ${line(next, 30)}`;
    else if (kind === 1) lines.splice(at, 0, `${tag} ${line(next, 30)}`);
    else lines.splice(at, 1);
  }
  return lines;
}

function timed(run) {
  let best = Infinity;
  let result;
  for (let i = 0; i < RUNS; i += 1) {
    const started = performance.now();
    result = run();
    best = Math.min(best, performance.now() - started);
  }
  return { ms: best, result };
}

const next = random(17);
const base = baseLines(next);
const local = edited(base, next, 'local');
const remote = edited(base, next, 'remote');
const [baseText, localText, remoteText] = [base, local, remote].map((lines) => lines.join('\n'));

// One node-diff3 merge in a worker, stopped once the budget is spent; null then.
function timeNodeDiff3() {
  const worker = new Worker(
    `const { workerData, parentPort } = require('node:worker_threads');
     const { diff3Merge } = require(workerData.module);
     const started = performance.now();
     diff3Merge(workerData.local.split('\\n'), workerData.base.split('\\n'), workerData.remote.split('\\n'));
     parentPort.postMessage(performance.now() - started);`,
    { eval: true, workerData: { module: require.resolve('node-diff3'), base: baseText, local: localText, remote: remoteText } },
  );
  return new Promise((done, fail) => {
    const timer = setTimeout(() => worker.terminate().then(() => done(null)), NODE_DIFF3_BUDGET_MS);
    worker.once('message', (ms) => {
      clearTimeout(timer);
      worker.terminate().then(() => done(ms));
    });
    worker.once('error', fail);
  });
}

const mergeLines = await loadOwnMerge();
const own = timed(() => mergeLines(baseText, localText, remoteText));
const nodeDiff3Ms = await timeNodeDiff3();
console.log(JSON.stringify({
  ownMs: own.ms, nodeDiff3Ms, budgetMs: NODE_DIFF3_BUDGET_MS, bytes: Buffer.byteLength(localText), lines: local.length,
  mergedLines: own.result.split('\n').length,
}));
