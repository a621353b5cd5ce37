// The Markdown text a conversation is exported as. Tool arguments, results and errors are
// written with the values of secret-named keys masked.
import type { ConversationSession } from '../stores/conversation';
import { isObject, type JsonObject } from '../stores/values';
import type { Locale } from '../texts/tables';
import { maskSecretValues } from '../thread/secretMasking';
import { toolDisplayName } from '../thread/toolNames';

export const BRIEF_BYTE_LIMIT = 2048;
const TRUNCATED = '…(truncated)';
const STREAMING_MESSAGE = 'streaming-assistant-message';

const str = (value: unknown): string => (typeof value === 'string' ? value : value === undefined || value === null ? '' : String(value));
const obj = (value: unknown): JsonObject => (isObject(value) ? value : {});
const list = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);

function jsonBlock(value: unknown): string[] {
  return ['```json', JSON.stringify(maskSecretValues(value) ?? null, null, 2), '```'];
}

// The text cut on a character boundary so that it and the mark fit in `limit` UTF-8 bytes.
export function cutToUtf8Bytes(textValue: string, limit: number = BRIEF_BYTE_LIMIT): string {
  const encoder = new TextEncoder();
  if (encoder.encode(textValue).length <= limit) return textValue;
  const room = limit - encoder.encode(TRUNCATED).length;
  let used = 0;
  let kept = '';
  for (const character of textValue) {
    const size = encoder.encode(character).length;
    if (used + size > room) break;
    used += size;
    kept += character;
  }
  return kept + TRUNCATED;
}

interface Writer {
  lines: string[];
  locale: Locale;
}

function block(writer: Writer, ...lines: string[]): void {
  writer.lines.push(...lines, '');
}

function toolCallBlock(writer: Writer, level: string, call: JsonObject): void {
  const name = str(call.name);
  const lines = [`${level} Agent Tool Call`, '', `- Tool: ${toolDisplayName(name, writer.locale)}`, `- Tool Name: ${name}`, `- Call ID: ${str(call.id)}`];
  if (call.target !== undefined && str(call.target) !== '') lines.push(`Target: ${str(call.target)}`);
  block(writer, ...lines, '', 'Call details:', ...jsonBlock(call));
}

function toolResultBlock(writer: Writer, level: string, callId: string, result: JsonObject): void {
  const lines = [`${level} Tool Result`, '', `- Call ID: ${callId}`, `- Summary: ${str(result.summary)}`];
  const details = list(result.details);
  if (details.length > 0) lines.push('', 'Details:', ...details.map((item) => `- ${str(item)}`));
  block(writer, ...lines, '', 'Result details:', ...jsonBlock(result));
}

function toolFailedBlock(writer: Writer, level: string, callId: string, error: JsonObject): void {
  const lines = [`${level} Tool Failed`, '', `- Call ID: ${callId}`, `- Title: ${str(error.title)}`, `- Message: ${str(error.message)}`];
  if (str(error.hint) !== '') lines.push(`Recovery: ${str(error.hint)}`);
  block(writer, ...lines, '', 'Error details:', ...jsonBlock(error));
}

function durationOf(agent: JsonObject, conversation: ConversationSession): number {
  if (typeof agent.durationMs === 'number') return Math.max(0, agent.durationMs);
  const end = Date.parse(str(agent.completedAt) || conversation.updatedAt);
  const start = Date.parse(str(agent.startedAt));
  return Number.isNaN(end) || Number.isNaN(start) ? 0 : Math.max(0, end - start);
}

function subagentBlock(writer: Writer, agent: JsonObject, conversation: ConversationSession): void {
  const name = str(agent.displayName) || str(agent.name) || str(agent.id);
  block(
    writer,
    `## Subagent ${name} (${str(agent.agentType)})`,
    '',
    `- Status: ${str(agent.status)}`,
    `- Duration: ${durationOf(agent, conversation)} ms`,
    '',
    'Task:',
    cutToUtf8Bytes(str(agent.brief) || str(agent.task)),
  );
  for (const item of list(agent.steps)) {
    const step = obj(item);
    const id = str(step.id);
    if (step.status === 'resumed') {
      block(writer, '### Resumed', '', ...jsonBlock(step.arguments));
      continue;
    }
    toolCallBlock(writer, '###', { id, name: str(step.toolName), arguments: step.arguments });
    if (step.status === 'completed') toolResultBlock(writer, '###', id, { output: step.output });
    if (step.status === 'failed') toolFailedBlock(writer, '###', id, obj(step.error));
  }
  if (str(agent.summary) !== '') block(writer, '### Final report', '', str(agent.summary));
}

function agentsOf(event: JsonObject): JsonObject[] {
  if (event.type === 'turn.notification') return list(event.agents).filter(isObject);
  if (typeof event.type === 'string' && event.type.startsWith('subagent.') && isObject(event.subagent)) return [event.subagent];
  return [];
}

function messageBlock(writer: Writer, event: JsonObject): void {
  const lines = [`## ${event.role === 'user' ? 'User' : 'Agent'}`, '', str(event.text).trim() || '(empty message)'];
  const attachments = list(event.attachments).filter(isObject);
  if (attachments.length > 0) {
    lines.push('', 'Attachments:');
    for (const attachment of attachments) {
      const server = str(attachment.serverAttachmentId) ? `, server: ${str(attachment.serverAttachmentId)}` : '';
      lines.push(`- ${str(attachment.name)} (${str(attachment.type) || 'file'}${server})`);
    }
  }
  block(writer, ...lines);
}

function eventBlock(writer: Writer, event: JsonObject): void {
  switch (event.type) {
    case 'conversation.message':
      messageBlock(writer, event);
      break;
    case 'agent.thinking':
      block(writer, '## Agent Thinking', '', str(event.label));
      break;
    case 'task.understanding':
      block(writer, '## Agent Understanding', '', `Status: ${str(event.status)}`, '', `### ${str(event.title)}`, '',
        ...list(event.items).map((item) => `- ${str(obj(item).label)}: ${str(obj(item).value)}`));
      break;
    case 'plan.updated':
      block(writer, '## Agent Plan', '', `### ${str(event.title)}`, '', ...list(event.steps).map((step) => `- [${str(obj(step).status)}] ${str(obj(step).label)}`));
      break;
    case 'user_input.requested': {
      const request = obj(event.request);
      block(writer, '## Agent Requested User Input', '', `### ${str(request.title)}`, '', ...list(request.questions).map((question) => `- ${str(question)}`));
      break;
    }
    case 'task.completed': {
      const result = obj(event.result);
      const lines = ['## Agent Task Completed', '', `### ${str(result.title)}`, '', str(result.summary)];
      const affected = list(result.affectedItems);
      const followUps = list(result.followUps);
      if (affected.length > 0) lines.push('', 'Affected items:', ...affected.map((item) => `- ${str(item)}`));
      if (followUps.length > 0) lines.push('', 'Suggested next questions:', ...followUps.map((item) => `- ${str(item)}`));
      block(writer, ...lines);
      break;
    }
    case 'task.failed': {
      const error = obj(event.error);
      const lines = ['## Agent Task Failed', '', `### ${str(error.title)}`, '', str(error.message)];
      const details = list(error.details);
      if (details.length > 0) lines.push('', 'Details:', ...details.map((item) => `- ${str(item)}`));
      block(writer, ...lines);
      break;
    }
    case 'tool.started':
      toolCallBlock(writer, '##', obj(event.call));
      break;
    case 'tool.completed':
      toolResultBlock(writer, '##', str(event.callId), obj(event.result));
      break;
    case 'tool.failed':
      toolFailedBlock(writer, '##', str(event.callId), obj(event.error));
      break;
    default:
      break;
  }
}

export function conversationExportMarkdown(conversation: ConversationSession, locale: Locale): string {
  const writer: Writer = { lines: [], locale };
  block(
    writer,
    `# ${conversation.title}`,
    '',
    `- Session ID: ${conversation.id}`,
    `- Server Conversation ID: ${str(conversation.serverConversationId) || 'local-only'}`,
    `- Server Response ID: ${str(conversation.serverResponseId) || 'none'}`,
    `- Server Run ID: ${str(conversation.serverRunId) || 'none'}`,
    `- Status: ${conversation.status}`,
    `- Created: ${conversation.createdAt}`,
    `- Updated: ${conversation.updatedAt}`,
    '',
    '---',
  );

  // The newest record of each collaborator, from its events and the conversation's list.
  const agents = new Map<string, JsonObject>();
  const events = conversation.events.filter(isObject);
  for (const event of events) for (const agent of agentsOf(event)) agents.set(str(agent.id), { ...agents.get(str(agent.id)), ...agent });
  for (const agent of conversation.backgroundAgents) agents.set(str(agent.id), { ...agents.get(str(agent.id)), ...agent });
  const written = new Set<string>();

  let streaming: { id: string; text: string } | undefined;
  const flush = () => {
    if (streaming) block(writer, '## Agent', '', streaming.text.trim());
    streaming = undefined;
  };
  for (const event of events) {
    if (event.type === 'conversation.message.delta') {
      const id = str(event.messageId) || STREAMING_MESSAGE;
      if (streaming && streaming.id !== id) flush();
      streaming = { id, text: (streaming?.text ?? '') + str(event.delta) };
      continue;
    }
    if (event.type === 'conversation.message' && event.role === 'assistant' && streaming && streaming.id === str(event.messageId)) {
      streaming = undefined;
    }
    const eventAgents = agentsOf(event);
    if (eventAgents.length > 0 || (event.type !== undefined && eventBlockWrites(event))) flush();
    for (const agent of eventAgents) {
      const id = str(agent.id);
      if (written.has(id)) continue;
      written.add(id);
      subagentBlock(writer, agents.get(id) ?? agent, conversation);
    }
    eventBlock(writer, event);
  }
  flush();
  for (const [id, agent] of agents) if (!written.has(id)) subagentBlock(writer, agent, conversation);

  return `${writer.lines.join('\n').replace(/\n{4,}/g, '\n\n\n').trim()}\n`;
}

const WRITTEN_TYPES = new Set([
  'conversation.message', 'agent.thinking', 'task.understanding', 'plan.updated', 'user_input.requested',
  'task.completed', 'task.failed', 'tool.started', 'tool.completed', 'tool.failed',
]);

function eventBlockWrites(event: JsonObject): boolean {
  return WRITTEN_TYPES.has(str(event.type));
}
