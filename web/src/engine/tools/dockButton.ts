// `dock_button`: adds, changes or removes one of the account's Dock buttons. The new Dock
// is built from the text read, checked like every Dock document, then written with an
// optimistic check against that text and read back.
import { emitEvent } from '../../bridge/bridge';
import { command } from '../../bridge/command';
import { isObject, type JsonObject } from '../../stores/values';
import { DOCK_MAX_BYTES, dockText, parseDockDocument, readDockValue, utf8Length, type DockButton, type DockDocument } from '../dock/dockDocument';
import { CodedToolError, invalidArgument } from './codedError';
import { resolveDockIcon, sanitizeDockIconSvg } from './dockIconSvg';
import { checkButtonArguments, checkButtonContent, checkButtonName, checkContentRules, verifyButtonCode, type RecordedToolCall } from './dockRules';
import { toolFailed, toolSucceeded, type ToolOutcome, type ToolResult } from '../toolResults';

export const LOCAL_ACCOUNT = '__local__';
const SUMMARIES = { add: '已添加按钮。', update: '已修改按钮。', remove: '已删除按钮。' } as const;

export interface DockWriteRequest {
  accountId: string;
  content: string;
  expected: string | null;
  output: ToolResult;
}

export interface DockButtonSettings {
  accountId: () => string | undefined;
  toolHistory: () => readonly RecordedToolCall[];
  signal?: AbortSignal;
  commitDock?: (request: DockWriteRequest) => Promise<unknown>;
  now?: () => number;
  newId?: () => string;
}

interface DockSnapshot {
  text: string | null;
  state: unknown;
}

async function readDock(accountId: string): Promise<DockSnapshot> {
  const snapshot = await command('memory_sync_snapshot', { accountId });
  return { text: snapshot.files.dock ?? null, state: snapshot.state };
}

// A time strictly after the document's last change, even within one millisecond.
export function nextDockTime(now: number, updatedAt: string): string {
  return new Date(Math.max(now, Date.parse(updatedAt) + 1)).toISOString();
}

function buttonIndex(document: DockDocument, id: unknown): number {
  const index = document.buttons.findIndex((button) => button.id === id);
  if (index < 0) throw new CodedToolError('DOCK_BUTTON_NOT_FOUND', '这个按钮已不在了，请重新查看。', { field: 'id', rule: 'button_missing', hint: 'Read the current Dock and use an existing button ID.' }, 'Read the current Dock and use an existing button ID.');
  return index;
}

// The next Dock document for a checked call; `icon` is the already resolved icon.
export function applyButtonChange(
  document: DockDocument,
  args: JsonObject,
  icon: DockButton['icon'] | undefined,
  time: string,
  newId: () => string,
): { document: DockDocument; id: string } {
  const buttons = [...document.buttons];
  const content = isObject(args.content) ? { type: args.content.type as 'jsx' | 'expression', code: String(args.content.code) } : undefined;
  let button: DockButton | undefined;
  if (args.action === 'add') {
    button = { id: `btn_${newId()}`, name: String(args.name), icon: icon!, action: content!, createdAt: time, updatedAt: time };
    buttons.push(button);
  } else {
    const index = buttonIndex(document, args.id);
    if (args.action === 'remove') {
      buttons.splice(index, 1);
    } else {
      const current = buttons[index];
      button = { ...current, ...(args.name === undefined ? {} : { name: String(args.name) }), ...(icon ? { icon } : {}), ...(content ? { action: content } : {}), updatedAt: time };
      buttons[index] = button;
    }
  }
  if (button) {
    checkButtonName(button.name);
    if (button.icon.type === 'svg') button.icon = { type: 'svg', svg: sanitizeDockIconSvg(button.icon.svg) };
    else throw invalidArgument('icon.type', 'text_icon_retired', "Replace the text icon with a meaningful library icon, for example {type:'icon',name:'quorix:scan-text'}.");
    checkContentRules(button.action.code, 'action.code');
  }
  const next = { version: 1 as const, updatedAt: time, buttons };
  if (utf8Length(dockText(next)) > DOCK_MAX_BYTES) {
    throw invalidArgument('dock', 'dock_size', 'Remove unused buttons or shorten code to keep the Dock within 1 MiB.');
  }
  return { document: readDockValue(next), id: String(button?.id ?? args.id) };
}

async function writeDock(accountId: string, read: DockSnapshot, text: string, output: ToolResult, settings: DockButtonSettings): Promise<void> {
  if (settings.commitDock) {
    await settings.commitDock({ accountId, content: text, expected: read.text, output });
    return;
  }
  const again = await readDock(accountId);
  if (again.text !== read.text) throw new CodedToolError('DOCK_CHANGED', '按钮已变更，请重新查看。', {}, DEFAULT_HINT_AFTER_WRITE);
  const state = isObject(again.state) && again.state.format === 2 ? again.state : { format: 2, items: {} };
  await command('memory_sync_commit', {
    accountId,
    request: { expectedState: again.state, state, name: 'dock', expectedContent: read.text, content: text },
  });
  await emitEvent('kiv-memory-changed', { accountId, name: 'dock' });
  const back = await readDock(accountId);
  if (back.text !== text) throw new CodedToolError('READBACK_MISMATCH', '按钮未能保存，请重新查看。', {}, DEFAULT_HINT_AFTER_WRITE);
}

const DEFAULT_HINT_AFTER_WRITE = '先查看现有按钮，再决定是否重试。';
const DEFAULT_HINT_BEFORE_WRITE = 'Correct the call using error.details.received before trying again.';

// A Dock tool's failure as an outcome: a coded refusal keeps its code, details and hint;
// anything else is the tool's generic failure. Once the write was attempted the outcome is
// unknown, so the agent reads the Dock back before trying again.
export function dockToolFailure(callId: string, toolName: string, error: unknown, writeAttempted: boolean): ToolOutcome {
  const coded = error instanceof CodedToolError ? error : undefined;
  const fallback = toolName === 'dock_find_icon' ? { code: 'DOCK_ICON_LOOKUP_FAILED', message: '暂时无法查找图标。' } : { code: 'DOCK_WRITE_FAILED', message: '按钮未能保存，请稍后再试。' };
  const hint = coded?.hint || (writeAttempted ? DEFAULT_HINT_AFTER_WRITE : DEFAULT_HINT_BEFORE_WRITE);
  return toolFailed(
    callId,
    toolName,
    { code: coded?.code ?? fallback.code, message: coded?.message ?? fallback.message, hint, details: coded?.details },
    writeAttempted ? 'unknown' : 'not_started',
  );
}

export async function runDockButton(callId: string, args: JsonObject, settings: DockButtonSettings): Promise<ToolOutcome> {
  let writeAttempted = false;
  try {
    const action = checkButtonArguments(args);
    const icon = args.icon === undefined ? undefined : await resolveDockIcon(args.icon);
    const content = args.content === undefined ? undefined : checkButtonContent(args.content);
    if (args.name !== undefined) checkContentRules(String(args.name), 'name');
    if (content) {
      checkContentRules(content.code, 'content.code');
      verifyButtonCode(content, settings.toolHistory());
    }
    const accountId = settings.accountId() ?? LOCAL_ACCOUNT;
    const read = await readDock(accountId);
    const document = read.text === null ? readDockValue({}) : parseDockDocument(read.text);
    const time = nextDockTime((settings.now ?? Date.now)(), document.updatedAt);
    const { document: next, id } = applyButtonChange(document, args, icon, time, settings.newId ?? (() => crypto.randomUUID()));
    if (settings.signal?.aborted || (settings.accountId() ?? LOCAL_ACCOUNT) !== accountId) {
      throw new CodedToolError('TOOL_CANCELLED', '这次修改已取消。', {}, 'Wait for a new user request before changing the buttons again.');
    }
    const result: ToolResult = { ok: true, toolName: 'dock_button', summary: SUMMARIES[action], data: { id } };
    writeAttempted = true;
    await writeDock(accountId, read, dockText(next), result, settings);
    return toolSucceeded(callId, result);
  } catch (error) {
    return dockToolFailure(callId, 'dock_button', error, writeAttempted);
  }
}
