// Reads from the Kiv Runtime for references: `kiv_reference_resolve` through its own
// command, every other tool through `execute_mcp_agent_tool`. A read succeeds when the
// unwrapped tool result says ok and carries no error; its payload is the result's `data`.
import { command } from '../bridge/command';
import { isObject } from '../stores/values';

export interface RuntimeReadOptions {
  serverRoot?: string;
  timeoutSeconds: number;
  localRunId?: string;
}

export class RuntimeReadError extends Error {
  constructor(readonly code: string | undefined, message: string) {
    super(message);
  }
}

function unwrap(answer: unknown): unknown {
  let value = answer;
  while (isObject(value) && isObject(value.result)) value = value.result;
  return value;
}

export async function runtimeRead(toolName: string, args: Record<string, unknown>, options: RuntimeReadOptions): Promise<unknown> {
  const request: Record<string, unknown> = { toolName, arguments: args, timeoutSeconds: options.timeoutSeconds };
  if (options.serverRoot) request.serverRoot = options.serverRoot;
  if (options.localRunId) request.localRunId = options.localRunId;
  const name = toolName === 'kiv_reference_resolve' ? 'ae_reference_resolve' : 'execute_mcp_agent_tool';
  const value = unwrap(await command(name, { request }));
  if (!isObject(value) || value.ok !== true || value.error) {
    const error = isObject(value) ? value.error : undefined;
    const code = isObject(error) && typeof error.code === 'string' ? error.code : undefined;
    const message = isObject(error) && typeof error.message === 'string' ? error.message : typeof error === 'string' ? error : `${toolName} failed`;
    throw new RuntimeReadError(code, message);
  }
  return value.data;
}
