// Where each tool call of the agent runs on the host route, and how long the desktop has
// to answer it. Project-changing calls wait for an approved plan.

export type Target = "core" | "server" | "client" | "runtime";

const CORE_TOOLS = new Set(["consult_craft", "suggest_craft", "copy_files", "compose_image", "kiv_run_skill", "remember"]);
const CLIENT_TOOLS = new Set(["deliver_files", "dock_find_icon", "dock_button"]);
const SERVER_BUDGET_MS: Record<string, number> = {
  generate_image: 420_000,
  generate_3d: 780_000,
  design_image_prompt: 180_000,
};
// Tools the agent loop answers itself rather than sending anywhere.
export const LOCAL_TOOLS = new Set(["update_plan", "request_user_input"]);
const PROJECT_CHANGING_NAMES = new Set(["generate_image", "generate_3d", "import_generated_asset"]);

export const HOST_DEADLINE_MS = 660_000; // core and runtime calls: a runtime call takes up to 627 s
export const CLIENT_DEADLINE_MS = 120_000; // the page's tools and the billing registration
export const QUESTION_DEADLINE_MS = 86_400_000; // questions and plan approvals wait for the user
export const AUTH_REFRESH_DEADLINE_MS = 15_000;

// A frame view of images only runs in the core; one of a range or a reference runs in After Effects.
function isImageFrameView(args: unknown): boolean {
  if (typeof args !== "object" || args === null || Array.isArray(args)) return false;
  const record = args as Record<string, unknown>;
  if ("range" in record || "reference" in record) return false;
  const frames = record.frames;
  return (
    Array.isArray(frames) &&
    frames.length > 0 &&
    frames.every((f) => typeof f === "object" && f !== null && typeof (f as Record<string, unknown>).image === "string")
  );
}

// The target of a tool the registry lists; undefined for the tools answered here.
export function toolTarget(name: string, args: unknown): Target | undefined {
  if (LOCAL_TOOLS.has(name)) return undefined;
  if (CORE_TOOLS.has(name)) return "core";
  if (name === "view_frames" && isImageFrameView(args)) return "core";
  if (Object.hasOwn(SERVER_BUDGET_MS, name)) return "server";
  if (CLIENT_TOOLS.has(name)) return "client";
  return "runtime";
}

// Milliseconds from now until the desktop's answer is due; zero for a server tool without a budget.
export function targetDeadlineMs(target: Target, name: string): number {
  if (target === "server") return Object.hasOwn(SERVER_BUDGET_MS, name) ? SERVER_BUDGET_MS[name] : 0;
  return target === "client" ? CLIENT_DEADLINE_MS : HOST_DEADLINE_MS;
}

type RegistryFacts = { changesProject?: unknown; readOnlyWhen?: unknown } | undefined;

// A call that only reads although its tool can change the project: the runtime's catalogue
// names such calls by argument values (`readOnlyWhen: {"action": ["list"]}`).
export function readOnlyCall(registryEntry: RegistryFacts, args: unknown): boolean {
  const when = registryEntry?.readOnlyWhen;
  if (typeof when !== "object" || when === null || typeof args !== "object" || args === null) return false;
  const given = args as Record<string, unknown>;
  return Object.entries(when).some(([key, values]) => Array.isArray(values) && Object.hasOwn(given, key) && values.includes(given[key]));
}

export function changesProject(name: string, registryEntry: RegistryFacts, args?: unknown): boolean {
  if (readOnlyCall(registryEntry, args)) return false;
  return registryEntry?.changesProject === true || PROJECT_CHANGING_NAMES.has(name);
}

// The registry's form of a tool name: trimmed, "-" as "_", lower case.
export function canonicalToolName(name: string): string {
  return name.trim().replace(/-/g, "_").toLowerCase();
}

// A tool result that failed before or without the desktop's answer.
export function failedOutput(name: string, error: Record<string, string>, outcome: "not_started" | "unknown") {
  return { ok: false, toolName: name, error, execution: { outcome } };
}

export const unknownToolOutput = (name: string) =>
  failedOutput(
    name,
    {
      code: "UNKNOWN_TOOL",
      message: `"${name}" is not in Kiv's current tool registry, so it was not executed.`,
      hint: "Call one of the tools listed in this request.",
      classification: "fatal",
    },
    "not_started",
  );

// Arguments that are not one JSON object (a cut stream, an array) are never run as an empty call.
export const unreadableArgumentsOutput = (name: string) =>
  failedOutput(
    name,
    {
      code: "INVALID_ARGUMENT",
      message: "Tool arguments are not a JSON object, so the call was not executed.",
      hint: "Send the arguments again as one complete JSON object.",
      classification: "recoverable",
    },
    "not_started",
  );

export const planApprovalRequiredOutput = (name: string) =>
  failedOutput(
    name,
    {
      code: "PLAN_APPROVAL_REQUIRED",
      message: "Read the project and references, then call update_plan and wait for approval before executing.",
      hint: "Call update_plan and wait for approval.",
      classification: "recoverable",
    },
    "not_started",
  );

// The answer to a request whose deadline passed without a word from the desktop.
export const toolTimeoutOutput = (name: string) =>
  failedOutput(
    name,
    {
      code: "HARNESS_TOOL_TIMEOUT",
      message: "The desktop did not answer this tool call before its deadline.",
      classification: "unknown_outcome",
    },
    "unknown",
  );
