// Runs one tool call the agent addressed to the page: the name is checked against the
// registry, junk argument keys are removed, project changes wait for an approved plan,
// and the call is run here or forwarded to the runtime or the core. Every call ends in
// one tool outcome.
import type { BackendCommandConfig } from '../../bridge/authSource';
import { isObject, type JsonObject } from '../../stores/values';
import type { ConversationEvent } from '../conversationEvents';
import { runDesignImagePrompt } from '../designImagePrompt';
import { runGenerate3d } from '../generate3d';
import { runGenerateImage } from '../generateImage';
import type { MediaToolSettings } from '../mediaToolCommon';
import type { PlanController } from '../planController';
import { toolFailed, toolSucceeded, type ToolOutcome, type ToolResult } from '../toolResults';
import { runUpdatePlan } from '../updatePlanTool';
import { CORE_TOOL_NAMES } from './catalogue';
import { runDeliverFiles } from './deliverFiles';
import { dockToolFailure, runDockButton, type DockWriteRequest } from './dockButton';
import { findDockIcons } from './dockIcons';
import type { RecordedToolCall } from './dockRules';
import { runCoreTool, runRuntimeTool, type ForwardSettings } from './forwardedTools';
import { readToolCall, repairToolArguments } from './toolCallReading';

export interface DispatchSettings {
  toolRegistry?: unknown;
  planController?: PlanController;
  localRunId?: string;
  responseId?: string;
  serverRoot?: string;
  timeoutSeconds?: number;
  backendConfig?: BackendCommandConfig;
  aeProjectDirectory?: string;
  resolveProjectFolder?: () => Promise<string | undefined>;
  toolHistory?: () => readonly RecordedToolCall[];
  signal?: AbortSignal;
  onUiEvent?: (event: ConversationEvent) => void;
  commitDock?: (request: DockWriteRequest) => Promise<unknown>;
  accountId?: () => string | undefined;
}

export interface DispatchResult {
  supported: boolean;
  toolCall: { id: string; name: string; arguments: JsonObject; rawPayload: JsonObject };
  request?: ToolOutcome;
  userInputEvent?: JsonObject;
}

const PROJECT_CHANGING_NAMES = new Set(['generate_image', 'generate_3d', 'import_generated_asset']);

// A call that only reads although its tool can change the project, as the runtime's
// catalogue names such calls by argument values (`readOnlyWhen: {"action": ["list"]}`).
function readOnlyCall(entry: JsonObject | undefined, args: JsonObject): boolean {
  const when = entry?.readOnlyWhen;
  if (!isObject(when)) return false;
  return Object.entries(when).some(([key, values]) => Array.isArray(values) && Object.hasOwn(args, key) && values.includes(args[key]));
}

function registryEntry(registry: unknown, name: string): JsonObject | undefined {
  if (!isObject(registry) || !Array.isArray(registry.localTools)) return undefined;
  return registry.localTools.filter(isObject).find((entry) => entry.name === name || entry.id === name);
}

function allowedNames(registry: unknown): string[] | undefined {
  return isObject(registry) && Array.isArray(registry.allowedToolIds) ? registry.allowedToolIds.filter((id): id is string => typeof id === 'string') : undefined;
}

function isImageFrameView(args: JsonObject): boolean {
  if ('range' in args || 'reference' in args) return false;
  const { frames } = args;
  return Array.isArray(frames) && frames.length > 0 && frames.every((frame) => isObject(frame) && typeof frame.image === 'string');
}

function userInputEvent(event: JsonObject, id: string, name: string, args: JsonObject): JsonObject {
  const questions = Array.isArray(args.questions)
    ? args.questions.map((question, index) => (isObject(question) && question.id === undefined ? { ...question, id: `question-${index + 1}` } : question))
    : [];
  const data: JsonObject = {
    requestId: id,
    toolCallId: id,
    toolName: name,
    title: typeof args.title === 'string' && args.title.trim() !== '' ? args.title.trim() : 'Kiv needs more input',
    questions,
  };
  if (args.images !== undefined) data.images = args.images;
  if (typeof args.autoResolutionMs === 'number') data.autoResolutionMs = args.autoResolutionMs;
  const wire: JsonObject = { type: 'user_input.requested', data, payload: data };
  if (typeof event.sequence === 'number') wire.sequence = event.sequence + 0.1;
  return wire;
}

function withRepairNotes(outcome: ToolOutcome, notes: string[]): ToolOutcome {
  if (notes.length === 0) return outcome;
  const output: ToolResult = { ...outcome.output, argumentsRepaired: notes };
  return { ...outcome, output };
}

async function runLocal(id: string, name: string, args: JsonObject, settings: DispatchSettings): Promise<ToolOutcome> {
  const media: MediaToolSettings = {
    backendConfig: settings.backendConfig,
    localRunId: settings.localRunId,
    signal: settings.signal,
    onUiEvent: settings.onUiEvent,
    resolveProjectFolder: settings.resolveProjectFolder,
    aeProjectDirectory: settings.aeProjectDirectory,
  };
  const call = { id, arguments: args };
  switch (name) {
    case 'generate_image':
      return runGenerateImage(call, media);
    case 'design_image_prompt':
      return runDesignImagePrompt(call, media);
    case 'generate_3d':
      return runGenerate3d(call, media);
    case 'update_plan':
      return runUpdatePlan(id, args, { controller: settings.planController, sink: settings.onUiEvent, signal: settings.signal });
    case 'deliver_files':
      return runDeliverFiles(id, args, media);
    case 'dock_find_icon':
      try {
        return toolSucceeded(id, { ok: true, toolName: name, summary: '已查找图标。', data: { icons: await findDockIcons(args) } });
      } catch (error) {
        return dockToolFailure(id, name, error, false);
      }
    case 'dock_button':
      return runDockButton(id, args, {
        accountId: settings.accountId ?? (() => undefined),
        toolHistory: settings.toolHistory ?? (() => []),
        signal: settings.signal,
        commitDock: settings.commitDock,
      });
    default:
      // consult_craft, suggest_craft, copy_files, compose_image, kiv_run_skill and the
      // image-only view_frames run in the core.
      return runCoreTool({ id, name, arguments: args }, { ...forwardSettings(settings), projectFolder: await projectFolderOf(settings) });
  }
}

function forwardSettings(settings: DispatchSettings): ForwardSettings {
  return {
    serverRoot: settings.serverRoot,
    timeoutSeconds: settings.timeoutSeconds,
    localRunId: settings.localRunId,
    responseId: settings.responseId,
  };
}

export async function dispatchToolCall(event: unknown, settings: DispatchSettings): Promise<DispatchResult | undefined> {
  const read = readToolCall(event);
  if (!read) return undefined;
  const { id, name, rawPayload } = read;
  const toolCall = { id, name, arguments: read.arguments, rawPayload };
  const allowed = allowedNames(settings.toolRegistry);
  if (!allowed?.includes(name)) {
    const request = toolFailed(id, name, {
      code: 'UNKNOWN_TOOL',
      message: `"${name}" is not in Kiv's current tool registry, so it was not executed.`,
      hint: 'Call one of the tools listed in this request.',
    });
    return { supported: false, toolCall, request };
  }
  if (read.unreadableArguments) {
    const request = toolFailed(id, name, {
      code: 'INVALID_ARGUMENT',
      message: 'Tool arguments are not a JSON object, so the call was not executed.',
      hint: 'Send the arguments again as one complete JSON object.',
    });
    return { supported: true, toolCall, request };
  }
  const repaired = repairToolArguments(name, read.arguments);
  const args = repaired.arguments;
  toolCall.arguments = args;
  const entry = registryEntry(settings.toolRegistry, name);
  const changesProject = !readOnlyCall(entry, args) && (entry?.changesProject === true || PROJECT_CHANGING_NAMES.has(name));
  const controller = settings.planController;
  if (changesProject && controller?.executionBlocked()) {
    const request = toolFailed(id, name, {
      code: 'PLAN_APPROVAL_REQUIRED',
      message: 'Read the project and references, then call update_plan and wait for approval before executing.',
      hint: 'Call update_plan and wait for approval.',
    });
    return { supported: true, toolCall, request: withRepairNotes(request, repaired.notes) };
  }
  if (name === 'request_user_input') return { supported: true, toolCall, userInputEvent: userInputEvent(event as JsonObject, id, name, args) };
  if (changesProject) controller?.markExecutionStarted();
  const local = CORE_TOOL_NAMES.includes(name) || (name === 'view_frames' && isImageFrameView(args));
  const outcome = local ? await runLocal(id, name, args, settings) : await runRuntimeTool({ id, name, arguments: args }, forwardSettings(settings));
  return { supported: true, toolCall, request: withRepairNotes(outcome, repaired.notes) };
}

async function projectFolderOf(settings: DispatchSettings): Promise<string | undefined> {
  return settings.resolveProjectFolder ? ((await settings.resolveProjectFolder()) ?? settings.aeProjectDirectory) : settings.aeProjectDirectory;
}
