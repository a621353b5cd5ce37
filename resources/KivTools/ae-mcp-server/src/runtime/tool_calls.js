// tools/call: checks the call, answers the runtime's own tools, and hands every other
// tool to After Effects as one job through the panel.
import { ErrorCode, McpError } from '@modelcontextprotocol/sdk/types.js';
import { argumentProblem } from './argument_check.js';
import { defaultTimeoutMs, runtimeFacts, toolByName } from './catalogue.js';
import {
  NOT_STARTED_CODES,
  errorEnvelope,
  cancelledNotStarted,
  invalidArguments,
  okEnvelope,
  panelNotConnected,
  toolResult,
} from './envelope.js';
import { MediaTools } from './media_tools.js';
import { declaredValues, pathRefusal } from './read_roots.js';
import { projectSummary } from './project_summary.js';

export const PANEL_WAIT_MS = 2000;
const IDEMPOTENCY_MEMORY = 256;
const PROJECT_READERS = new Set(['get_project_info', 'get_project']);
// Arguments that name files outside After Effects, read under `kiv/readRoots` (nested ones
// as "frames[].image", see declaredValues).
const READ_PATH_ARGUMENTS = Object.fromEntries([...runtimeFacts].filter(([, facts]) => facts.pathArguments.length > 0)
  .map(([name, facts]) => [name, facts.pathArguments]));

// The file paths a call reads, a batch's operations' included.
const readPaths = (name, args) => {
  const own = declaredValues(args, READ_PATH_ARGUMENTS[name] ?? []);
  if (name !== 'batch_ops' || !Array.isArray(args.ops)) return own;
  return own.concat(args.ops.flatMap((op) => declaredValues(op?.args, READ_PATH_ARGUMENTS[op?.tool] ?? [])));
};

const metaText = (meta, key) => {
  const value = meta[key];
  return typeof value === 'string' && value.trim() !== '' ? value.trim() : null;
};

const timeoutFrom = (meta, name) => {
  const value = meta['kiv/timeoutMs'];
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? Math.round(value) : defaultTimeoutMs(name);
};

// Whatever the panel reports is checked before it is passed on as the tool's envelope.
const panelEnvelope = (name, reported) => {
  if (reported === null || typeof reported !== 'object' || typeof reported.ok !== 'boolean') {
    return errorEnvelope(name, 'AE_SCRIPT_ERROR', 'After Effects answered without a tool envelope.',
      'Read the current After Effects state before retrying.', 'unknown_outcome');
  }
  if (typeof reported.toolName !== 'string' || reported.toolName === '') return { ...reported, toolName: name };
  return reported;
};

// The named tools, checked against the catalogue; their schemas are those of tools/list.
const loadTools = (names) => {
  const tools = [];
  const unknown = [];
  for (const name of names) {
    const tool = typeof name === 'string' ? toolByName.get(name) : undefined;
    if (!tool || tool._meta.kiv.internal) unknown.push(String(name));
    else tools.push({ name: tool.name, changesProject: tool._meta.kiv.changesProject });
  }
  if (tools.length === 0) {
    return errorEnvelope('load_ae_tools', 'INVALID_TOOL_ARGUMENTS', `No After Effects tool is named ${unknown.join(', ') || 'in names'}.`,
      'Name tools as tools/list lists them, for example "set_property".', 'recoverable');
  }
  const summary = `Loaded ${tools.length} tools${unknown.length > 0 ? `; unknown: ${unknown.join(', ')}` : ''}; their schemas are those of tools/list.`;
  return okEnvelope('load_ae_tools', summary, { tools, unknown });
};

const BATCHABLE = [...runtimeFacts].filter(([, facts]) => facts.batchable).map(([name]) => name);

// The first operation of a batch that could not run as written, found before any runs.
const batchProblem = (ops) => {
  for (const [index, op] of ops.entries()) {
    const where = `Operation ${index + 1} of ${ops.length}`;
    if (!runtimeFacts.get(op.tool)?.batchable) {
      return {
        message: `${where} names ${op.tool}, which batch_ops can not run. Nothing was run.`,
        hint: op.tool === 'batch_ops' ? 'Put its operations into this batch instead.'
          : toolByName.has(op.tool) && !toolByName.get(op.tool)._meta.kiv.internal
            ? `Call ${op.tool} on its own, before or after the batch.`
            : `batch_ops runs ${BATCHABLE.slice(0, 6).join(', ')} and the other structured tools that tools/list shows.`,
      };
    }
    const problem = argumentProblem(toolByName.get(op.tool), op.args ?? {});
    if (problem) return { message: `${where} (${op.tool}): ${problem.message} Nothing was run.`, hint: problem.hint };
  }
  return null;
};

export class ToolCaller {
  constructor({ broker, runtimeVersion }) {
    this.broker = broker;
    this.runtimeVersion = runtimeVersion;
    this.lastProject = null;
    this.remembered = new Map();
  }

  async call(request, extra) {
    const name = request.params.name;
    const tool = toolByName.get(name);
    if (!tool) throw new McpError(ErrorCode.InvalidParams, `Unknown tool: ${name}`);
    const args = request.params.arguments ?? {};
    const meta = request.params._meta ?? {};
    const problem = argumentProblem(tool, args);
    if (problem) return toolResult(invalidArguments(name, problem));
    const timeoutMs = timeoutFrom(meta, name);
    if (name === 'kiv_runtime_status') return toolResult(await this.status(args, timeoutMs, extra.signal));
    if (name === 'check_ae_connection') return toolResult(await this.checkConnection(timeoutMs, extra.signal));
    if (name === 'load_ae_tools') return toolResult(loadTools(args.names));
    if (name === 'batch_ops') {
      const refused = batchProblem(args.ops);
      if (refused) return toolResult(invalidArguments(name, refused));
    }

    const key = tool._meta.kiv.changesProject ? metaText(meta, 'kiv/idempotencyKey') : null;
    if (key && this.remembered.has(key)) return toolResult(await this.remembered.get(key));
    const run = this.runInAfterEffects(name, args, meta, timeoutMs, extra.signal);
    if (key) this.remember(key, run);
    return toolResult(await run);
  }

  // A changing tool's first envelope answers every repeat of its key; a call that never
  // reached After Effects is forgotten so its retry can run.
  remember(key, run) {
    this.remembered.set(key, run);
    while (this.remembered.size > IDEMPOTENCY_MEMORY) this.remembered.delete(this.remembered.keys().next().value);
    run.then((envelope) => {
      if (!envelope.ok && NOT_STARTED_CODES.has(envelope.error?.code) && this.remembered.get(key) === run) {
        this.remembered.delete(key);
      }
    });
  }

  async runInAfterEffects(name, args, meta, timeoutMs, signal) {
    const readRoots = meta['kiv/readRoots'];
    const refused = pathRefusal(name, readPaths(name, args), readRoots);
    if (refused) return refused;
    const media = new MediaTools({ runJob: (tool, jobArgs) => this.panelJob(tool, jobArgs, meta, timeoutMs, signal) });
    if (name === 'analyze_audio') return media.analyzeAudio(args, readRoots);
    if (name === 'review_motion') return media.reviewMotion(args, readRoots);
    if (name === 'snapshot_sheet') return media.snapshotSheet(args, readRoots);
    if (name === 'render_comp') return media.renderComp(args);
    if (name === 'view_frames') return media.viewFrames(args, readRoots);
    if (name === 'snapshot_frame') return media.snapshotFrame(args, readRoots);
    const envelope = await this.panelJob(name, args, meta, timeoutMs, signal);
    if (PROJECT_READERS.has(name) && envelope.ok) this.lastProject = projectSummary(envelope.data);
    return envelope;
  }

  // One job through the panel: refused at once when no panel shows up within 2 s.
  async panelJob(name, args, meta, timeoutMs, signal) {
    if (!(await this.broker.waitForPanel(PANEL_WAIT_MS))) return panelNotConnected(name);
    if (signal?.aborted) return cancelledNotStarted(name);
    const jobMeta = { runId: metaText(meta, 'kiv/runId'), toolUseId: metaText(meta, 'kiv/toolUseId') };
    return panelEnvelope(name, await this.broker.submit({ tool: name, args, timeoutMs, signal, meta: jobMeta }));
  }

  statusData() {
    const hello = this.broker.hello ?? {};
    const lastSeenAt = this.broker.lastSeenAt;
    return {
      panelConnected: this.broker.panelConnected(),
      panelVersion: hello.panelVersion ?? null,
      protocol: hello.protocol ?? null,
      aeVersion: hello.aeVersion ?? null,
      busy: this.broker.busy(),
      queueDepth: this.broker.queueDepth(),
      lastSeenAt: lastSeenAt === null ? null : new Date(lastSeenAt).toISOString(),
      project: this.lastProject,
      runtimeVersion: this.runtimeVersion,
    };
  }

  async checkConnection(timeoutMs, signal) {
    const status = await this.status({}, timeoutMs, signal);
    const { panelConnected, aeVersion, project, busy } = status.data;
    const summary = panelConnected
      ? `After Effects ${aeVersion ?? ''} is connected${project?.projectName ? ` with ${project.projectName} open` : ''}.`.replace('  ', ' ')
      : 'After Effects or the Kiv panel is not connected.';
    return okEnvelope('check_ae_connection', summary, { connected: panelConnected, aeVersion, busy, project });
  }

  // A health-only status answers from what the bridge knows; a full one first reads the
  // project when the panel is free to answer.
  async status(args, timeoutMs, signal) {
    if (args.healthOnly !== true && this.broker.panelConnected() && !this.broker.busy()) {
      const readMs = Math.max(500, Math.min(3000, timeoutMs - 1000));
      const read = await this.broker.submit({ tool: 'get_project_info', args: {}, timeoutMs: readMs, signal });
      if (read?.ok === true) this.lastProject = projectSummary(read.data);
    }
    const data = this.statusData();
    const summary = data.panelConnected ? 'After Effects panel is connected.' : 'After Effects panel is not connected.';
    return okEnvelope('kiv_runtime_status', summary, data);
  }
}
