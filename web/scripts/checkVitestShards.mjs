#!/usr/bin/env node
// Checks that the shards of the page's Vitest suite, run side by side, ran every test file
// of the suite exactly once: each shard writes Vitest's JSON report, and the files named
// there are compared with the files Vitest itself lists for the whole suite.
// Usage: node scripts/checkVitestShards.mjs <report folder> <shard count>; exits 1 and names
// every file run twice or never, and every report that is missing.
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';

const webRoot = join(dirname(fileURLToPath(import.meta.url)), '..');

// Each file of `suite` with how often the reports ran it, and the files they ran outside it.
export function shardFindings(suite, reports) {
  const runs = new Map(suite.map((file) => [file, 0]));
  const findings = [];
  for (const files of reports) {
    for (const file of files) {
      if (!runs.has(file)) findings.push(`${file}: run by a shard but not part of the suite`);
      else runs.set(file, runs.get(file) + 1);
    }
  }
  for (const [file, count] of runs) {
    if (count === 0) findings.push(`${file}: run by no shard`);
    if (count > 1) findings.push(`${file}: run by ${count} shards`);
  }
  return findings;
}

function main([folder, count]) {
  const shards = Number(count);
  if (!folder || !Number.isInteger(shards) || shards < 1) {
    console.error('usage: checkVitestShards.mjs <report folder> <shard count>');
    return 2;
  }
  const listed = execFileSync(process.execPath, [join(webRoot, 'node_modules/vitest/vitest.mjs'), 'list', '--filesOnly'], { cwd: webRoot, encoding: 'utf8' });
  const suite = listed.split('\n').map((line) => line.trim()).filter(Boolean);
  const reports = [];
  const findings = [];
  for (let shard = 1; shard <= shards; shard += 1) {
    const path = join(folder, `${shard}.json`);
    if (!existsSync(path)) {
      findings.push(`${path}: no report of shard ${shard}`);
      continue;
    }
    const report = JSON.parse(readFileSync(path, 'utf8'));
    reports.push(report.testResults.map((result) => relative(webRoot, result.name)));
  }
  findings.push(...shardFindings(suite, reports));
  for (const finding of findings) console.error(finding);
  if (findings.length === 0) console.log(`${suite.length} test files, each run by one of ${shards} shards`);
  return findings.length === 0 ? 0 : 1;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) process.exitCode = main(process.argv.slice(2));
