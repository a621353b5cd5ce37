// Failure reports sent to the core: a classification of the failure and where it happened,
// never the message itself (it may hold user data or secrets).
import { hasDesktopHost } from './bridge';
import { command } from './command';
import { trackPending } from './settled';

export type ReportSource = 'window' | 'unhandledrejection' | 'thread';

const KNOWN_ERROR_NAMES = new Set(['Error', 'TypeError', 'RangeError', 'ReferenceError', 'SyntaxError', 'URIError', 'AggregateError']);
const MAX_ITEMS = 4;

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  return '';
}

function classify(message: string): string {
  const text = message.toLowerCase();
  const has = (...parts: string[]) => parts.some((part) => text.includes(part.toLowerCase()));
  if (has('Rendered more hooks', 'Rendered fewer hooks', 'change in the order of Hooks')) return 'hook-order';
  if (has('Cannot read propert', 'Cannot set propert')) return 'missing-property';
  if (has('is not a function')) return 'not-callable';
  if (has('Objects are not valid as a React child')) return 'invalid-child';
  if (has('Maximum call stack', 'Maximum update depth')) return 'recursion';
  return 'exception';
}

function matches(text: string, pattern: RegExp): string[] {
  const found: string[] = [];
  for (const match of text.matchAll(pattern)) {
    found.push(match[1]);
    if (found.length === MAX_ITEMS) break;
  }
  return found;
}

export function rendererErrorLine(source: ReportSource, error: unknown, componentStack?: string): string {
  const message = messageOf(error);
  const name = error instanceof Error && KNOWN_ERROR_NAMES.has(error.name) ? error.name : 'UnknownError';
  const report: Record<string, unknown> = { source, name, kind: classify(message) };
  const uiCode = /error #(\d{1,4})(?!\d)/i.exec(message);
  if (uiCode && /Minified React error/i.test(message)) report.uiCode = uiCode[1];
  const stack = error instanceof Error && typeof error.stack === 'string' ? error.stack : '';
  report.locations = matches(stack, /:(\d{1,8}:\d{1,8})(?=\)|\s|$)/g);
  report.components = matches(componentStack ?? '', /at ([A-Za-z0-9_$]{1,40})(?=\s|$)/g);
  return `KIV_RENDERER_ERROR ${JSON.stringify(report)}`;
}

function send(line: string): void {
  if (!hasDesktopHost()) return;
  trackPending(command('renderer_log_error', { line })).catch(() => {});
}

export function reportRendererError(source: ReportSource, error: unknown, componentStack?: string): void {
  send(rendererErrorLine(source, error, componentStack));
}

export function reportRendererDiag(text: string): void {
  send(`KIV_RENDERER_DIAG ${text}`);
}
