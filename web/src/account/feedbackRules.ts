// The feedback request: its title, the context snapshot sent with it, and the sentence a
// failed send shows.
import {
  classifyFailureText,
  isAuthRequiredError,
  isRetryableError,
  isTimeoutError,
  SESSION_REFUSED_WORDS,
  type FailureClass,
  type TextSignals,
} from '../bridge/backendError';
import { isObject } from '../stores/values';

export const FEEDBACK_KINDS = [
  { id: 'suggestion', icon: 'feedback' },
  { id: 'bug', icon: 'bug_report' },
  { id: 'feature', icon: 'add_circle' },
  { id: 'other', icon: 'more_horiz' },
] as const;
export type FeedbackKind = (typeof FEEDBACK_KINDS)[number]['id'];

export const TITLE_LIMIT = 60;
export const FEEDBACK_SURFACE = 'feedback-modal';

export function feedbackTitle(text: string): string {
  const single = text.replace(/\s+/g, ' ').trim();
  return single.length > TITLE_LIMIT ? `${single.slice(0, TITLE_LIMIT - 3).trim()}...` : single;
}

// Words of a failure's text, in the order the feedback form reads them; its numbers count
// wherever they stand, not only as whole words.
const FEEDBACK_TEXT_SIGNALS: TextSignals = [
  ['sign_in', new RegExp(`${SESSION_REFUSED_WORDS}|401`, 'i')],
  ['invalid', /feedback\.message|required|400/i],
  ['unreachable', /network|failed to fetch|backend request failed|503|unavailable/i],
];

const TEXT_KEYS: Partial<Record<FailureClass, string>> = {
  sign_in: 'feedback.error.signIn',
  invalid: 'feedback.error.moreDetail',
  unreachable: 'feedback.error.unavailable',
};

export function feedbackFailureKey(error: unknown): string {
  if (isAuthRequiredError(error)) return 'feedback.error.signIn';
  if (isTimeoutError(error) || isRetryableError(error)) return 'feedback.error.unavailable';
  return TEXT_KEYS[classifyFailureText(error, FEEDBACK_TEXT_SIGNALS)] ?? 'feedback.error.generic';
}

type Json = Record<string, unknown>;

// Keeps the listed fields whose value is present.
function pick(source: unknown, fields: readonly string[]): Json {
  const picked: Json = {};
  if (!isObject(source)) return picked;
  for (const field of fields) if (source[field] !== undefined && source[field] !== null) picked[field] = source[field];
  return picked;
}

function withoutMissing(value: Json): Json {
  const kept: Json = {};
  for (const [key, item] of Object.entries(value)) if (item !== undefined && item !== null) kept[key] = item;
  return kept;
}

// The attachment switch of the app configuration: on unless it says false.
export function responseAttachmentsEnabled(config: unknown): boolean {
  const source = isObject(config) ? config : {};
  const attachments = isObject(source.attachments) ? source.attachments.enabled : undefined;
  const features = isObject(source.features) ? source.features.responseAttachments : undefined;
  const stated = attachments !== undefined ? attachments : features;
  return stated !== false;
}

export interface FeedbackState {
  kind: FeedbackKind;
  runtime: Json;
  conversation?: Json & { events?: unknown[] };
  settings: Json;
  remoteConfig?: unknown;
  user?: Json;
  authStatus: string;
  references: unknown[];
  attachments: unknown[];
  client: { userAgent?: string; language?: string; platform?: string; viewport: { width: number; height: number; devicePixelRatio: number } };
  appVersion: string;
  now: string;
}

export function feedbackContext(state: FeedbackState): Json {
  const { runtime, conversation } = state;
  const config = isObject(state.remoteConfig) ? state.remoteConfig : undefined;
  const zindle = config && isObject(config.zindle) ? config.zindle.enabled : undefined;
  return withoutMissing({
    surface: FEEDBACK_SURFACE,
    feedbackType: state.kind,
    appVersion: state.appVersion,
    platform: typeof runtime.platform === 'string' ? runtime.platform : 'unknown',
    arch: runtime.arch,
    osVersion: runtime.osVersion,
    appRuntimeVersion: runtime.appVersion,
    conversationId: conversation?.serverConversationId,
    runId: conversation?.serverRunId,
    responseId: conversation?.serverResponseId,
    submittedAt: state.now,
    session: conversation
      ? { ...pick(conversation, ['id', 'title', 'status', 'responseStatus', 'backendTraceStatus', 'lastServerSequence']), eventCount: conversation.events?.length ?? 0 }
      : undefined,
    runtime: pick(runtime, ['aeConnection', 'label', 'platform', 'arch', 'osVersion', 'appVersion', 'aeProcessRunning', 'detail']),
    settings: pick(state.settings, ['modelId', 'backendBaseUrl', 'backendEnabled', 'autoRenameSessions']),
    remoteConfig: withoutMissing({
      version: config?.version,
      channel: config?.channel,
      responseAttachmentsEnabled: responseAttachmentsEnabled(config),
      zindleEnabled: zindle,
    }),
    user: state.user ? { ...pick(state.user, ['id', 'email', 'displayName', 'avatarUrl']), status: state.authStatus } : undefined,
    references: state.references.filter(isObject).map((reference) =>
      pick(reference, reference.type === 'layer' ? ['type', 'compName', 'label', 'layerName'] : ['type', 'compName', 'label']),
    ),
    attachments: state.attachments.filter(isObject).map((attachment) => pick(attachment, ['id', 'name', 'size', 'type', 'uploadStatus', 'serverAttachmentId'])),
    client: withoutMissing({ ...state.client }),
  });
}

export function feedbackRequest(text: string, state: FeedbackState): Json {
  return { type: state.kind, title: feedbackTitle(text), message: text.trim(), context: feedbackContext(state) };
}
