// The harness sidecar: reads one command per line from standard input and writes one event
// per line to standard output. Standard output carries events only; diagnostics go to
// standard error and never carry a session token.
import { createInterface } from "node:readline";
import { Harness } from "./harness.js";
import type { Json } from "./json.js";

const harness = new Harness((event) => {
  process.stdout.write(`${JSON.stringify(event)}\n`);
});

const lines = createInterface({ input: process.stdin, crlfDelay: Infinity });
lines.on("line", (line) => {
  if (line.trim() === "") return;
  let command: Json;
  try {
    command = JSON.parse(line) as Json;
  } catch {
    process.stderr.write("kiv-sidecar: a command line was not JSON and was skipped\n");
    return;
  }
  try {
    harness.handle(command);
  } catch (error) {
    process.stderr.write(`kiv-sidecar: command failed: ${error instanceof Error ? error.message : "unknown"}\n`);
  }
});
lines.on("close", () => process.exit(0));
process.on("unhandledRejection", (reason) => {
  process.stderr.write(`kiv-sidecar: ${reason instanceof Error ? reason.message : "unexpected failure"}\n`);
});
