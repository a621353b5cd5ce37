// A copy button: idle, copying, copied or failed; back to idle 1.4 s after an answer.
import { useEffect, useRef, useState } from 'react';
import { MaterialIcon } from '../ui/MaterialIcon';
import { useT } from '../texts/t';
import { writeClipboardText } from './clipboard';

export const COPY_RESET_MS = 1400;

type CopyState = 'idle' | 'copying' | 'copied' | 'failed';

export interface CopyButtonProps {
  text: string | (() => string);
  label?: string;
  compact?: boolean;
}

export function CopyButton({ text, label, compact = false }: CopyButtonProps) {
  const t = useT();
  const [state, setState] = useState<CopyState>('idle');
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);

  const copy = async () => {
    setState('copying');
    let next: CopyState = 'copied';
    try {
      await writeClipboardText(typeof text === 'function' ? text() : text);
    } catch {
      next = 'failed';
    }
    setState(next);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setState('idle'), COPY_RESET_MS);
  };

  const shown = state === 'copied' ? t('common.copied') : state === 'failed' ? t('thread.copy.failed') : (label ?? t('common.copy'));
  const icon = state === 'copied' ? 'check' : state === 'failed' ? 'error' : 'content_copy';
  return (
    <button
      type="button"
      className={compact ? 'kiv-copy kiv-copy-compact' : 'kiv-copy'}
      data-kiv-copy={state}
      disabled={state === 'copying'}
      aria-label={shown}
      title={compact ? shown : undefined}
      onClick={() => void copy()}
    >
      <MaterialIcon name={icon} />
      {compact ? null : <span>{shown}</span>}
    </button>
  );
}
