// What the page does with a failure before and after it rendered: report it to the core
// and, while the start-up placeholder still shows, write the failure into it. The language
// is chosen without the text tables, which may be what failed to load.
import { reportRendererError } from '../bridge/errorReport';
import { hostKind } from '../bridge/host';
import { whenIdle } from '../bridge/settled';
import { isChineseTag } from '../texts/locale';
import { readText, STORAGE_KEYS } from '../base/storage';

const FAILURE_COLOUR = '#ffb4ab';

const TEXTS = {
  en: { prefix: 'Kiv could not start: ', unknown: 'Unknown startup error.', rejection: 'Unhandled startup rejection.' },
  zh: { prefix: 'Kiv 无法启动：', unknown: '未知的启动错误。', rejection: '启动时出现未处理的异常。' },
};

function failureTexts() {
  const stored = readText(STORAGE_KEYS.language);
  if (stored === 'zh-CN') return TEXTS.zh;
  if (stored === 'en') return TEXTS.en;
  try {
    const first = navigator.languages?.[0] ?? navigator.language ?? 'en';
    return isChineseTag(first) ? TEXTS.zh : TEXTS.en;
  } catch {
    return TEXTS.en;
  }
}

export function showStartupFailure(message: string | undefined, kind: 'unknown' | 'rejection'): void {
  const status = document.getElementById('kiv-boot-status');
  if (!status) return;
  const texts = failureTexts();
  status.textContent = texts.prefix + (message || texts[kind]);
  status.style.color = FAILURE_COLOUR;
}

function reasonMessage(reason: unknown): string {
  if (reason instanceof Error) return reason.message;
  if (reason === undefined || reason === null) return '';
  return String(reason);
}

export function installStartupHandlers(target: Window = window): void {
  // The development host's tests wait on it, even for a page that never started.
  if (hostKind() === 'http') (target as unknown as { __kivIdle: () => Promise<void> }).__kivIdle = whenIdle;
  target.addEventListener('error', (event: ErrorEvent) => {
    reportRendererError('window', event.error ?? event.message);
    showStartupFailure(event.error instanceof Error ? event.error.message : event.message, 'unknown');
  });
  target.addEventListener('unhandledrejection', (event: PromiseRejectionEvent) => {
    reportRendererError('unhandledrejection', event.reason);
    showStartupFailure(reasonMessage(event.reason), 'rejection');
  });
}
