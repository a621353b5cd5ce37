// The tools the program offers, each set read from where it is defined:
// - the After Effects runtime: its MCP tool listing, from the shipped server started here
//   (internal tools, which only the desktop calls, left out);
// - the page: the desktop tool catalogue module, bundled from its TypeScript source;
// - the core: the names its tool executor and its host requests dispatch on;
// - the harness script: the tools its agent loop declares itself (its built-in tools module,
//   bundled from its TypeScript source).
import { readFileSync, mkdtempSync, rmSync } from 'node:fs';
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

// A TypeScript module of the repository, bundled with the page's esbuild and imported.
async function importTypeScript(path) {
  const esbuild = createRequire(join(repoRoot, 'web/package.json'))('esbuild');
  const bundled = await esbuild.build({
    entryPoints: [join(repoRoot, path)],
    bundle: true,
    write: false,
    format: 'esm',
    platform: 'node',
    logLevel: 'silent',
  });
  const source = Buffer.from(bundled.outputFiles[0].contents).toString('base64');
  return import(`data:text/javascript;base64,${source}`);
}

export async function pageTools() {
  const catalogue = await importTypeScript('web/src/engine/tools/catalogue.ts');
  return catalogue.desktopToolCatalogue().map((tool) => tool.name);
}

const namesCompared = (path, variable) =>
  [...readFileSync(join(repoRoot, path), 'utf8').matchAll(new RegExp(`\\b${variable}\\s*==\\s*"([A-Za-z0-9_]+)"`, 'g'))].map((m) => m[1]);

export function coreTools() {
  return [...namesCompared('src/tools/core_tool_executor.cpp', 'name'), ...namesCompared('src/harness/host_request_execution.cpp', 'request->toolName')];
}

// The tools the harness script declares to the model beside the desktop's own.
export async function harnessTools() {
  const tools = await importTypeScript('resources/KivSidecar/src/builtin_tools.ts');
  return tools.BUILTIN_TOOLS.map((tool) => tool.name);
}

// Every offered name, with the places that offer it.
export async function offeredTools() {
  const sources = { runtime: await runtimeTools(), page: await pageTools(), core: coreTools(), harness: await harnessTools() };
  for (const [source, names] of Object.entries(sources)) {
    if (names.length === 0) throw new Error(`no tools read from the ${source}: its definitions moved, so the reader must follow them`);
  }
  const offered = new Map();
  for (const [source, names] of Object.entries(sources)) {
    for (const name of names) offered.set(name, [...(offered.get(name) ?? []), source]);
  }
  return offered;
}
