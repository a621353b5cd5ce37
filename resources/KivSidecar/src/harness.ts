// The command side of the line protocol: each line the desktop writes is one command for
// one session; events go back through the sink, one JSON object per line.
import { BUILTIN_TOOLS } from "./builtin_tools.js";
import { isObject, text, type Json, type JsonObject } from "./json.js";
import { localToolRunner } from "./local_tools.js";
import { Session, type EventSink } from "./session.js";
import { SkillLibrary } from "./skills.js";
import type { SubagentTask } from "./loop_types.js";
import { Subagents } from "./subagents.js";
import { DEFAULT_TURN_OPTIONS, mainToolSet, TurnRunner, userMessage, type TurnOptions } from "./turn.js";
import { systemClock, type Clock } from "./waits.js";

export interface HarnessOptions {
  clock: Clock;
  turn: TurnOptions;
  skillStateFile?: string; // where the desktop records which Skills are switched off
}

// The user message of a notification turn: what the background agents reported.
export function notificationPrompt(tasks: SubagentTask[]): string {
  const parts = tasks.map((task) => {
    const record = task.record;
    const lines = [`<task-notification task_id="${task.id}" agent="${task.agent.name}" status="${String(record.status)}">`, `Task: ${String(record.task)}`];
    if (typeof record.summary === "string") lines.push(`Report:\n${record.summary}`);
    if (typeof record.reason === "string") lines.push(`Reason: ${record.reason}`);
    lines.push("</task-notification>");
    return lines.join("\n");
  });
  return `${parts.join("\n\n")}\n\nBackground work you delegated has ended. Tell the user the outcome briefly; continue only if the task needs it.`;
}

export class Harness {
  private readonly sessions = new Map<string, Session>();
  private readonly running = new Set<Promise<unknown>>();
  private readonly options: HarnessOptions;

  constructor(
    private readonly sink: EventSink,
    options: Partial<HarnessOptions> = {},
  ) {
    this.options = { clock: options.clock ?? systemClock, turn: options.turn ?? DEFAULT_TURN_OPTIONS, skillStateFile: options.skillStateFile };
  }

  session(id: string): Session | undefined {
    return this.sessions.get(id);
  }

  // Settles once every turn, check and sub-agent started so far has ended.
  async idle(): Promise<void> {
    for (;;) {
      const tasks = [...this.sessions.values()].flatMap((session) => (session.subagents ? [...session.subagents.tasks.values()].map((task) => task.done) : []));
      if (this.running.size === 0) {
        await Promise.all(tasks);
        if (this.running.size === 0) return;
      }
      await Promise.all([...this.running, ...tasks]);
    }
  }

  private track(work: Promise<unknown>): void {
    const tracked = work.finally(() => this.running.delete(tracked));
    this.running.add(tracked);
  }

  handle(command: Json): void {
    if (!isObject(command)) return;
    const type = text(command, "type") ?? "";
    if (type === "session.start") {
      this.start(isObject(command.config) ? command.config : {});
      return;
    }
    const session = this.sessions.get(text(command, "sessionId") ?? "");
    if (!session) return;
    session.noteGeneration(command);
    switch (type) {
      case "session.prepare": {
        const token = text(command, "sessionToken");
        if (token && token.trim() !== "") session.token = token;
        break;
      }
      case "session.close":
        this.stopTurn(session);
        session.subagents.stopAll();
        session.notifications = [];
        session.waits.cancelAll();
        this.sessions.delete(session.id);
        break;
      case "turn.send":
        this.send(session, command);
        break;
      case "turn.inject":
        this.inject(session, command);
        break;
      case "turn.cancel":
        this.cancel(session);
        break;
      case "tool.result":
        session.waits.settle(text(command, "requestId") ?? "", command.output ?? null);
        break;
      case "host.control.result":
        session.waits.settle(text(command, "controlId") ?? "", command.output ?? null);
        break;
      case "answer":
        session.waits.settle(text(command, "requestId") ?? "", { answer: text(command, "answer") ?? "" });
        break;
      default:
        break; // selections and state acknowledgements need nothing here
    }
  }

  private start(config: JsonObject): void {
    const id = text(config, "sessionId") ?? "";
    let session = this.sessions.get(id);
    if (session) this.stopTurn(session);
    else {
      session = new Session(id, this.sink, this.options.clock);
      this.sessions.set(id, session);
    }
    session.start(config);
    this.equip(session);
    session.emit("session.ready", { toolExecution: session.route });
    session.emitState();
  }

  // The session's own services: its Skills, its tool set and its sub-agents (kept across a
  // restart of the session, so background work goes on).
  private equip(session: Session): void {
    session.skills = new SkillLibrary(text(session.config, "systemRoot"), this.options.skillStateFile);
    const loaded = session.mainTools?.loaded;
    session.mainTools = mainToolSet(session, () => BUILTIN_TOOLS);
    for (const name of loaded ?? []) session.mainTools.loaded.add(name);
    session.refreshRegistry();
    session.local = localToolRunner({
      session,
      skills: session.skills,
      subagents: () => session.subagents,
      onMainToolsLoaded: () => {
        session.refreshRegistry();
        session.emit("registry.updated", { registry: session.registry }, session.turn?.runId);
        session.emitState(session.turn?.runId);
      },
    });
    session.subagents ??= new Subagents({
      session,
      options: this.options.turn,
      local: (name, args, loop, callId) => session.local(name, args, loop, callId),
      skills: () => session.skills,
      catalogue: () => session.tools,
      coreNames: () => session.coreToolNames(),
      onBackgroundEnd: (task) => {
        session.notifications.push(task);
        this.notifyWhenIdle(session);
      },
    });
  }

  private send(session: Session, command: JsonObject): void {
    this.runTurn(session, {
      runId: text(command, "runId") ?? "",
      prompt: text(command, "prompt") ?? "",
      images: command.images ?? [],
      videoAttached: command.videoAttached === true,
    });
  }

  private runTurn(session: Session, turnCommand: ConstructorParameters<typeof TurnRunner>[2]): void {
    this.stopTurn(session);
    session.check?.abort();
    session.check = undefined;
    const turn = { runId: turnCommand.runId, abort: new AbortController(), injected: [] };
    session.turn = turn;
    const runner = new TurnRunner(session, turn, turnCommand, this.options.turn);
    this.track(
      runner.run().then(({ afterwards }) => {
        if (session.turn === turn) session.turn = undefined;
        this.notifyWhenIdle(session);
        return afterwards.then(() => this.notifyWhenIdle(session));
      }),
    );
  }

  // Background work that ended is reported in a turn of its own once nothing else runs.
  private notifyWhenIdle(session: Session): void {
    if (session.busy() || session.notifications.length === 0 || this.sessions.get(session.id) !== session) return;
    const tasks = session.notifications.splice(0);
    this.runTurn(session, { runId: session.nextId("notification"), prompt: notificationPrompt(tasks), images: [], videoAttached: false, notification: true });
  }

  private inject(session: Session, command: JsonObject): void {
    const messageId = text(command, "messageId") ?? "";
    const turn = session.turn;
    const accepted = turn !== undefined && turn.runId === text(command, "runId") && !turn.abort.signal.aborted;
    if (accepted) {
      const prompt = text(command, "prompt") ?? "";
      const images = Array.isArray(command.images) ? command.images : [];
      turn.injected.push(userMessage(prompt, images));
    }
    session.emit("input.injected", { messageId, accepted }, text(command, "runId"));
  }

  private cancel(session: Session): void {
    session.check?.abort();
    const turn = session.turn;
    if (!turn) return;
    this.stopTurn(session);
    session.emit("turn.completed", { summary: "", outputText: "", taskStatus: "partial", stopReason: "cancelled" }, turn.runId);
  }

  private stopTurn(session: Session): void {
    const turn = session.turn;
    if (!turn) return;
    session.turn = undefined;
    turn.abort.abort(); // ends the turn's own waits; background work keeps its own
  }
}
