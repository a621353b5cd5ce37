// Bundles the agent loop into one script without dependencies: dist/main.js, or the file
// named by KIV_SIDECAR_OUTFILE (the build stages it beside the program from there).
import { build } from "esbuild";

const outfile = process.env.KIV_SIDECAR_OUTFILE || "dist/main.js";
await build({
  entryPoints: ["src/main.ts"],
  bundle: true,
  platform: "node",
  target: "node20",
  format: "esm",
  outfile,
  logLevel: "warning",
});
