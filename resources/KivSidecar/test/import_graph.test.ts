// The harness script's floor plan: its modules never import one another round a loop
// (type-only imports and re-exports count the same), and the rules shared with the page
// import nothing, since the page builds from them too.
import { readdirSync, readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join, relative, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

const ts = createRequire(import.meta.url)("typescript") as typeof import("typescript");
const SRC = join(dirname(fileURLToPath(import.meta.url)), "..", "src");

function sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return sources(path);
    return entry.name.endsWith(".ts") ? [path] : [];
  });
}

const name = (file: string) => relative(SRC, file).split(sep).join("/");

// A module's relative imports of every kind, as module names ("x.js" names the source "x.ts").
function importsIn(file: string, source: string): string[] {
  return ts
    .preProcessFile(source, true, true)
    .importedFiles.map((imported) => imported.fileName)
    .filter((specifier) => specifier.startsWith("."))
    .map((specifier) => name(resolve(dirname(file), specifier.replace(/\.js$/, ".ts"))));
}

function importsOf(files: string[]): Map<string, string[]> {
  return new Map(files.map((file) => [name(file), importsIn(file, readFileSync(file, "utf8"))]));
}

// The modules that lie on a loop: each one from which an import path leads back to itself.
function modulesOnLoops(graph: Map<string, string[]>): string[] {
  const onLoop: string[] = [];
  for (const start of graph.keys()) {
    const seen = new Set<string>();
    const next = [...(graph.get(start) ?? [])];
    while (next.length > 0) {
      const module = next.pop()!;
      if (module === start) {
        onLoop.push(start);
        break;
      }
      if (seen.has(module)) continue;
      seen.add(module);
      next.push(...(graph.get(module) ?? []));
    }
  }
  return onLoop.sort();
}

describe("the harness script's imports", () => {
  const graph = importsOf(sources(SRC));

  it("reads every kind of import and finds a loop", () => {
    const loop = new Map([
      ["a.ts", ["b.ts"]],
      ["b.ts", ["c.ts"]],
      ["c.ts", ["a.ts"]],
      ["d.ts", ["a.ts"]],
    ]);
    expect(modulesOnLoops(loop)).toEqual(["a.ts", "b.ts", "c.ts"]);
    const source = 'import type { A } from "./a.js";\nexport { b } from "./b.js";\nimport { c } from "node:fs";\n// import { d } from "./d.js";\nconst e = () => import("./e.js");\n';
    expect(importsIn(join(SRC, "x.ts"), source)).toEqual(["a.ts", "b.ts", "e.ts"]);
  });

  it("never go round a loop", () => {
    expect(graph.size).toBeGreaterThan(20);
    expect(modulesOnLoops(graph)).toEqual([]);
  });

  it("leave the rules shared with the page free of any import", () => {
    const shared = [...graph].filter(([module]) => module.startsWith("shared/"));
    expect(shared.length).toBeGreaterThan(0);
    expect(shared.filter(([, targets]) => targets.length > 0)).toEqual([]);
  });
});
