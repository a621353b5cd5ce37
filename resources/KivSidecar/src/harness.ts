// The command side of the line protocol: each line the desktop writes is one command for
// one session; events go back through the sink, one JSON object per line.
import { isObject, text, type Json, type JsonObject } from "./json.js";
import { Session, type EventSink } from "./session.js";
import { DEFAULT_TURN_OPTIONS, TurnRunner, userMessage, type TurnOptions } from "./turn.js";
import { systemClock, type Clock } from "./waits.js";

export interface HarnessOptions {
  clock: Clock;
  turn: TurnOptions;
}

export class Harness {
  private readonly sessions = new Map<string, Session>();
  private readonly running = new Set<Promise<void>>();
  private readonly options: HarnessOptions;

  constructor(
    private readonly sink: EventSink,
    options: Partial<HarnessOptions> = {},
  ) {
    this.options = { clock: options.clock ?? systemClock, turn: options.turn ?? DEFAULT_TURN_OPTIONS };
  }

  session(id: string): Session | undefined {
    return this.sessions.get(id);
  }

  // Settles once every turn started so far has ended.
  async idle(): Promise<void> {
    while (this.running.size > 0) await Promise.all([...this.running]);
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
    session.emit("session.ready", { toolExecution: session.route });
    session.emitState();
  }

  private send(session: Session, command: JsonObject): void {
    this.stopTurn(session);
    const runId = text(command, "runId") ?? "";
    const turn = { runId, abort: new AbortController(), injected: [] };
    session.turn = turn;
    const runner = new TurnRunner(
      session,
      turn,
      {
        runId,
        prompt: text(command, "prompt") ?? "",
        images: command.images ?? [],
        videoAttached: command.videoAttached === true,
      },
      this.options.turn,
    );
    const running = runner.run().finally(() => {
      if (session.turn === turn) session.turn = undefined;
      this.running.delete(running);
    });
    this.running.add(running);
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
    const turn = session.turn;
    if (!turn) return;
    this.stopTurn(session);
    session.emit("turn.completed", { summary: "", outputText: "", taskStatus: "partial", stopReason: "cancelled" }, turn.runId);
  }

  private stopTurn(session: Session): void {
    const turn = session.turn;
    if (!turn) return;
    session.turn = undefined;
    turn.abort.abort();
    session.waits.cancelAll();
  }
}

