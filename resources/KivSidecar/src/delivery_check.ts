// The delivery check after a turn that changed the project: "baseline" reviews the finished
// work with the read tools and proof_comp, "craft-only" only consults the craft advice; the
// review continues the conversation without becoming part of it.
import { DELIVERY_CHECK_TOOLS } from "./agent_loop.js";
import type { LoopProfile } from "./loop_types.js";
import { text, type JsonObject } from "./json.js";
import type { Session } from "./session.js";
import { ToolSet } from "./tool_search.js";

export type CheckMode = "baseline" | "craft-only" | "off";
const CHECK_CALLS = 8;

export function deliveryCheckMode(config: JsonObject): CheckMode {
  const mode = text(config, "deliveryChecks");
  return mode === "craft-only" || mode === "off" ? mode : "baseline";
}

const REQUESTS: Record<Exclude<CheckMode, "off">, string> = {
  baseline:
    "Delivery check: review the work you just finished against the user's request. Read the changed compositions and layers back with the read tools and run proof_comp on each changed composition. Change nothing. Then answer in the user's language in one to three sentences: what is verified, and any problem that remains.",
  "craft-only":
    "Delivery check: call consult_craft once with a short description of the work you just finished as the question. Change nothing. Then answer in the user's language in one to three sentences: whether the work follows the advice, and what could be better.",
};

export function checkProfile(session: Session, runId: string, signal: AbortSignal, mode: CheckMode): { profile: LoopProfile; request: string } {
  const allowed = mode === "craft-only" ? new Set(["consult_craft"]) : DELIVERY_CHECK_TOOLS;
  const toolSet = new ToolSet(() => session.tools, () => [], (tool) => allowed.has(tool.name), () => session.coreToolNames());
  for (const tool of session.tools) if (allowed.has(tool.name)) toolSet.loaded.add(tool.name);
  let responseId: string | undefined;
  const profile: LoopProfile = {
    runId,
    signal,
    model: session.modelName(),
    maxCalls: CHECK_CALLS,
    instructions: () => "You are checking finished After Effects work before it is delivered. Use only the tools given, never change the project, and answer briefly.",
    toolSet,
    refusal: () => undefined,
    chain: { get: () => responseId ?? session.lastResponseId, set: (id) => (responseId = id) },
    visible: false,
    background: false,
    deliveryCheck: true,
    local: session.local,
  };
  return { profile, request: REQUESTS[mode === "off" ? "baseline" : mode] };
}
