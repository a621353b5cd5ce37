// The tools the program offers, each set read from where it is defined:
// - the After Effects runtime: its MCP tool listing, from the shipped server started here
//   (internal tools, which only the desktop calls, left out);
// - the page: the desktop tool catalogue module, bundled from its TypeScript source;
// - the core: the names its tool executor and its host requests dispatch on;
// - the harness script: the `name` of every object literal in its sources, the form its
//   tool definitions take.
import { readFileSync, readdirSync, mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

export const repoRoot = new URL('../../..', import.meta.url).pathname.replace(/\/$/, '');

const runtimeRoot = join(repoRoot, 'resources/KivTools/ae-mcp-server');
const sdk = (path) => import(pathToFileURL(join(runtimeRoot, 'node_modules/@modelcontextprotocol/sdk/dist/esm', path)).href);

export async function runtimeTools() {
  const [{ Client }, { StdioClientTransport }] = await Promise.all([sdk('client/index.js'), sdk('client/stdio.js')]);
  const bridgeDir = mkdtempSync(join(tmpdir(), 'kiv-tool-names-'));
  const transport = new StdioClientTransport({
    command: process.execPath,
    args: [join(runtimeRoot, 'src/runtime/main.js')],
    env: { ...process.env, KIV_AE_BRIDGE_DIR: bridgeDir },
    stderr: 'ignore',
  });
  const client = new Client({ name: 'kiv-tool-names', version: '1.0.0' });
  try {
    await client.connect(transport);
    const names = [];
    let cursor;
    do {
      const page = await client.listTools(cursor === undefined ? {} : { cursor });
      for (const tool of page.tools) if (tool._meta?.kiv?.internal !== true) names.push(tool.name);
      cursor = page.nextCursor;
    } while (cursor);
    return names;
  } finally {
    await client.close();
    rmSync(bridgeDir, { recursive: true, force: true });
  }
}

export async function pageTools() {
  const esbuild = createRequire(join(repoRoot, 'web/package.json'))('esbuild');
  const bundled = await esbuild.build({
    entryPoints: [join(repoRoot, 'web/src/engine/tools/catalogue.ts')],
    bundle: true,
    write: false,
    format: 'esm',
    platform: 'node',
    logLevel: 'silent',
  });
  const source = Buffer.from(bundled.outputFiles[0].contents).toString('base64');
  const catalogue = await import(`data:text/javascript;base64,${source}`);
  return catalogue.desktopToolCatalogue().map((tool) => tool.name);
}

const namesCompared = (path, variable) =>
  [...readFileSync(join(repoRoot, path), 'utf8').matchAll(new RegExp(`\\b${variable}\\s*==\\s*"([A-Za-z0-9_]+)"`, 'g'))].map((m) => m[1]);

export function coreTools() {
  return [...namesCompared('src/tools/core_tool_executor.cpp', 'name'), ...namesCompared('src/harness/host_request_execution.cpp', 'request->toolName')];
}

const sourceFiles = (folder) =>
  readdirSync(folder, { withFileTypes: true, recursive: true })
    .filter((entry) => entry.isFile() && entry.name.endsWith('.ts') && !entry.name.endsWith('.test.ts'))
    .map((entry) => join(entry.parentPath ?? entry.path, entry.name));

export function harnessTools() {
  const names = [];
  for (const file of sourceFiles(join(repoRoot, 'resources/KivSidecar/src'))) {
    for (const match of readFileSync(file, 'utf8').matchAll(/\bname:\s*["']([A-Za-z][A-Za-z0-9_]*)["']/g)) names.push(match[1]);
  }
  return names;
}

// Every offered name, with the places that offer it.
export async function offeredTools() {
  const sources = { runtime: await runtimeTools(), page: await pageTools(), core: coreTools(), harness: harnessTools() };
  for (const [source, names] of Object.entries(sources)) {
    if (names.length === 0) throw new Error(`no tools read from the ${source}: its definitions moved, so the reader must follow them`);
  }
  const offered = new Map();
  for (const [source, names] of Object.entries(sources)) {
    for (const name of names) offered.set(name, [...(offered.get(name) ?? []), source]);
  }
  return offered;
}
