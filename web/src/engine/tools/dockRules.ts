// What a Dock button may hold: the shape of the tool's arguments, the content rules that
// keep buttons self-contained and free of secrets, and the proof that its code already ran
// successfully in this conversation.
import { isObject, type JsonObject } from '../../stores/values';
import { DOCK_CODE_MAX_BYTES, DOCK_NAME_MAX_CODE_POINTS, utf8Length } from '../dock/dockDocument';
import { CodedToolError, invalidArgument } from './codedError';
import { parseBoundedJson } from '../../bridge/boundedDepth';

export type DockAction = 'add' | 'update' | 'remove';

const ALLOWED_MEMBERS: Record<DockAction, string[]> = {
  add: ['action', 'name', 'icon', 'content'],
  update: ['action', 'id', 'name', 'icon', 'content'],
  remove: ['action', 'id'],
};

const codePoints = (text: string) => [...text].length;

export function checkButtonName(name: unknown): string {
  if (typeof name !== 'string' || name.trim() === '' || codePoints(name) > DOCK_NAME_MAX_CODE_POINTS) {
    throw invalidArgument('name', 'name_length', 'Use a non-empty, verb-first name within 12 Unicode characters.');
  }
  return name;
}

export interface ButtonContent {
  type: 'jsx' | 'expression';
  code: string;
  verifiedBy: string;
}

// Exactly the three members, each of its kind.
const isButtonContent = (content: unknown): content is ButtonContent =>
  isObject(content) &&
  Object.keys(content).length === 3 &&
  (content.type === 'jsx' || content.type === 'expression') &&
  typeof content.code === 'string' &&
  typeof content.verifiedBy === 'string';

export function checkButtonContent(content: unknown): ButtonContent {
  if (!isButtonContent(content)) throw invalidArgument('content', 'action_shape', "Supply {type:'jsx'|'expression',code:'…',verifiedBy:'toolCallId'} only.");
  const { code } = content;
  if (code.trim() === '' || utf8Length(code) > DOCK_CODE_MAX_BYTES) {
    throw invalidArgument('content.code', 'code_size', 'Supply non-empty, successfully executed code within 64 KiB UTF-8.');
  }
  return content;
}

// The members' shapes up to the name; the icon (which may need the icon library) and then
// the content are checked next.
export function checkButtonArguments(args: JsonObject): DockAction {
  const action = args.action;
  if (action !== 'add' && action !== 'update' && action !== 'remove') {
    throw invalidArgument('action', 'action_enum', 'Use add, update or remove.');
  }
  const allowed = ALLOWED_MEMBERS[action];
  const extra = Object.keys(args).find((key) => !allowed.includes(key));
  if (extra !== undefined) throw invalidArgument(extra, 'unknown_field', `Only supply ${allowed.join(', ')}.`);
  if (action !== 'add' && (typeof args.id !== 'string' || args.id.trim() === '')) {
    throw invalidArgument('id', 'button_id', 'Use the actual data.id returned by the successful add operation.');
  }
  if (action === 'add') {
    const absent = allowed.find((key) => args[key] === undefined);
    if (absent !== undefined) throw invalidArgument(absent, 'required', `Supply ${absent} when adding a button.`);
  }
  if (action === 'update' && args.name === undefined && args.icon === undefined && args.content === undefined) {
    throw invalidArgument('id', 'empty_update', 'Supply at least one of name, icon or content alongside id.');
  }
  if (args.name !== undefined) checkButtonName(args.name);
  return action;
}

const CONTENT_RULES: { rule: string; hint: string; patterns: RegExp[] }[] = [
  {
    rule: 'external_resource',
    hint: 'Remove URLs, absolute paths and Kiv directory references; use the current selection.',
    patterns: [/\b(?:https?|file|ftp|wss?):\/\//i, /\bwww\./i, /["'](?:\/[^\s"'/]|~\/|[a-z]:[\\/])/i, /\b[a-z]:[\\/]/i, /\\\\/, /\.kiv-files/i],
  },
  {
    rule: 'forbidden_api',
    hint: 'Remove file, network and system API calls; use self-contained AE operations.',
    patterns: [
      /\b(?:File|Folder|Socket|BridgeTalk|XMLHttpRequest|fetch)\s*\(/i,
      /\b(?:File|Folder)\s*\.\s*(?:openDialog|saveDialog|selectDialog|openDlg|saveDlg|selectDlg|current|desktop|myDocuments|temp|userData|appData|startup|fs)\b/i,
      /\b(?:callSystem|evalFile|getenv)\s*\(/i,
    ],
  },
  {
    rule: 'project_io',
    hint: 'Remove project saving and render execution from the button.',
    patterns: [/\bproject\s*\.\s*(?:save|saveWithDialog)\s*\(/i, /\brenderQueue\s*\.\s*render\s*\(/i],
  },
  {
    rule: 'project_id',
    hint: 'Replace original project IDs with the active composition, selection or relative references.',
    patterns: [/\b(?:itemByID|layerByID)\s*\(/i, /\b(?:compId|layerId|itemId)\s*["']?\s*[:=]\s*[-+]?\d/i],
  },
  {
    rule: 'secret',
    hint: 'Remove credentials and secrets before saving the button.',
    patterns: [
      /\b(?:token|api[\s_-]?key|password|secret)\s*["']?\s*[:=]/i,
      /\bbearer\s+[a-z0-9._~+/=-]{8,}/i,
      /\bsk-[a-z0-9_-]{12,}/i,
      /-----BEGIN [A-Z ]*PRIVATE KEY-----/i,
    ],
  },
];

// The first content rule the text breaks, reported against `field`.
export function checkContentRules(text: string, field: string): void {
  for (const { rule, hint, patterns } of CONTENT_RULES) {
    if (patterns.some((pattern) => pattern.test(text))) throw invalidArgument(field, rule, hint);
  }
}

export interface RecordedToolCall {
  call?: { id?: unknown; name?: unknown; arguments?: unknown };
  status?: unknown;
  result?: { evidence?: unknown };
}

const VERIFYING_TOOLS: Record<ButtonContent['type'], string[]> = {
  jsx: ['execute_raw_jsx'],
  expression: ['set_property', 'apply_expression'],
};

export function normalizeCode(code: string): string {
  return code.replace(/\r\n?/g, '\n').trim();
}

function argumentsOf(value: unknown): JsonObject {
  if (isObject(value)) return value;
  if (typeof value !== 'string') return {};
  try {
    const parsed = parseBoundedJson(value);
    return isObject(parsed) ? parsed : {};
  } catch {
    return {};
  }
}

function verified(record: RecordedToolCall): boolean {
  const evidence = record.result?.evidence;
  return record.status === 'completed' && isObject(evidence) && evidence.verified === true;
}

// Accepts the code when the call named by `verifiedBy` ran exactly this code successfully.
export function verifyButtonCode(content: ButtonContent, history: readonly RecordedToolCall[]): void {
  const names = VERIFYING_TOOLS[content.type];
  const candidates = history.filter((record) => names.includes(String(record.call?.name ?? '')) && verified(record));
  const matched = candidates.find((record) => record.call?.id === content.verifiedBy);
  const code = normalizeCode(content.code);
  let difference: JsonObject | null = null;
  if (matched) {
    const args = argumentsOf(matched.call?.arguments);
    const ran = args[content.type === 'jsx' ? 'script' : 'expression'];
    const ranCode = typeof ran === 'string' ? normalizeCode(ran) : '';
    if (args.dryRun !== true && typeof ran === 'string' && ranCode === code) return;
    let offset = 0;
    while (offset < code.length && offset < ranCode.length && code[offset] === ranCode[offset]) offset += 1;
    const before = code.slice(0, offset);
    difference = { offset, line: before.split('\n').length, column: offset - before.lastIndexOf('\n') };
  }
  const tool = names[0];
  throw new CodedToolError(
    'DOCK_CODE_NOT_VERIFIED',
    '请先验证最终的按钮内容。',
    {
      received: { verifiedBy: content.verifiedBy || null, difference },
      expected: {
        toolName: tool,
        toolCallId: matched ? content.verifiedBy : null,
        code: 'The successfully executed final code, with line endings and outer whitespace normalized.',
      },
      candidates: candidates.map((record) => record.call?.id),
    },
    `A Dock button needs code that already ran successfully in this conversation. Call ${tool} with the final code on the user-authorized target, then set content.verifiedBy to that successful tool call ID and keep content.code unchanged.`,
  );
}
