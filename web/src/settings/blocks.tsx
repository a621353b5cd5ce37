// The building blocks of every settings tab: groups of rows, switches, notices, inline
// confirmation, segmented choices, the "Saved" flash, status lines and the avatar.
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { MaterialIcon } from '../ui/MaterialIcon';
import { useWorkspace } from '../contracts/workspaceStore';
import { useT } from '../texts/t';
import type { SettingsStatus } from './settingsCalls';

export const SAVED_FLASH_MS = 1_500;

export function Group({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="kiv-settings-group">
      <h3 className="kiv-settings-group-title">{title}</h3>
      <div className="kiv-settings-group-box">{children}</div>
    </section>
  );
}

export interface RowProps {
  name: ReactNode;
  description?: ReactNode;
  children?: ReactNode;
  error?: ReactNode;
  className?: string;
}

export function Row({ name, description, children, error, className }: RowProps) {
  return (
    <div className={['kiv-settings-row', className].filter(Boolean).join(' ')}>
      <div className="kiv-settings-row-main">
        <div className="kiv-settings-row-text">
          <div className="kiv-settings-row-name">{name}</div>
          {description !== undefined && <div className="kiv-settings-row-description">{description}</div>}
        </div>
        {children !== undefined && <div className="kiv-settings-row-controls">{children}</div>}
      </div>
      {error !== undefined && <div className="kiv-settings-row-error">{error}</div>}
    </div>
  );
}

export function Switch({ label, checked, disabled, onChange }: { label: string; checked: boolean; disabled?: boolean; onChange: () => void }) {
  return (
    <button type="button" role="switch" aria-label={label} aria-checked={checked} disabled={disabled} className="kiv-switch" onClick={onChange}>
      <span className="kiv-switch-thumb" />
    </button>
  );
}

export function SwitchRow(props: { name: string; description?: ReactNode; checked: boolean; disabled?: boolean; onChange: () => void; error?: ReactNode }) {
  return (
    <Row name={props.name} description={props.description} error={props.error}>
      <Switch label={props.name} checked={props.checked} disabled={props.disabled} onChange={props.onChange} />
    </Row>
  );
}

export function Notice({ children, action }: { children: ReactNode; action?: ReactNode }) {
  return (
    <div className="kiv-settings-notice" role="status">
      <MaterialIcon name="info" />
      <span className="kiv-settings-notice-text">{children}</span>
      {action}
    </div>
  );
}

export interface InlineConfirmProps {
  label: string;
  prompt?: string;
  trigger?: ReactNode;
  danger?: boolean;
  disabled?: boolean;
  onConfirm: () => Promise<unknown> | unknown;
}

export function InlineConfirm({ label, prompt, trigger, danger, disabled, onConfirm }: InlineConfirmProps) {
  const t = useT();
  const [open, setOpen] = useState(false);
  const [running, setRunning] = useState(false);
  const first = useRef<HTMLButtonElement>(null);
  const confirm = useRef<HTMLButtonElement>(null);
  const runningRef = useRef(false);
  const alive = useRef(true);
  useEffect(() => () => void (alive.current = false), []);
  useEffect(() => {
    if (open) confirm.current?.focus();
  }, [open]);
  const finish = () => {
    if (!alive.current) return;
    setOpen(false);
    setRunning(false);
    setTimeout(() => first.current?.focus(), 0);
  };
  const run = async () => {
    if (runningRef.current) return;
    runningRef.current = true;
    setRunning(true);
    try {
      await onConfirm();
    } catch {
      // The action reports its own failure; the group closes either way.
    } finally {
      runningRef.current = false;
      finish();
    }
  };
  if (!open) {
    return (
      <button ref={first} type="button" className={['kiv-inline-confirm', danger ? 'kiv-inline-confirm-danger' : ''].join(' ').trim()} disabled={disabled} onClick={() => setOpen(true)}>
        {trigger ?? label}
      </button>
    );
  }
  const question = prompt ?? t('settings.confirm.prompt');
  return (
    <div
      role="group"
      aria-label={question}
      className="kiv-inline-confirm-group"
      onKeyDown={(event) => {
        if (event.key !== 'Escape') return;
        // The group takes Escape; the dialog around it stays open.
        event.preventDefault();
        event.stopPropagation();
        if (!runningRef.current) finish();
      }}
    >
      <span className="kiv-inline-confirm-prompt">{question}</span>
      <button ref={confirm} type="button" className="kiv-inline-confirm-yes" disabled={running} onClick={() => void run()}>
        {label}
      </button>
      <button type="button" disabled={running} onClick={finish}>
        {t('common.cancel')}
      </button>
    </div>
  );
}

// Whether the component is still shown; a late answer after it went away is dropped.
export function useAlive(): () => boolean {
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => void (alive.current = false);
  }, []);
  return useCallback(() => alive.current, []);
}

// The "Saved" flash: `show` restarts the 1,500 ms, `clear` hides it at once.
export function useSavedFlash(): { visible: boolean; show: () => void; clear: () => void } {
  const [visible, setVisible] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  const clear = useCallback(() => {
    clearTimeout(timer.current);
    setVisible(false);
  }, []);
  const show = useCallback(() => {
    clearTimeout(timer.current);
    setVisible(true);
    timer.current = setTimeout(() => setVisible(false), SAVED_FLASH_MS);
  }, []);
  useEffect(() => () => clearTimeout(timer.current), []);
  return { visible, show, clear };
}

export function SavedFlash({ visible }: { visible: boolean }) {
  const t = useT();
  return (
    <span role="status" className="kiv-settings-saved">
      {visible ? t('settings.saved') : ''}
    </span>
  );
}

export function StatusLine({ status, retry }: { status: SettingsStatus; retry?: () => void }) {
  const t = useT();
  const developerMode = useWorkspace((state) => state.settings.developerMode);
  if (!status.message) return null;
  const error = status.tone === 'error';
  const retryAction = status.retry ?? retry;
  return (
    <div role={error ? 'alert' : 'status'} className={`kiv-settings-status kiv-settings-status-${status.tone}`}>
      <span className="kiv-settings-status-message">{status.message}</span>
      {error && retryAction && (
        <button type="button" className="kiv-settings-status-retry" onClick={retryAction}>
          {t('settings.action.retry')}
        </button>
      )}
      {developerMode && status.detail && (
        <details className="kiv-settings-status-details">
          <summary>{t('settings.error.details')}</summary>
          <pre>{status.detail}</pre>
        </details>
      )}
    </div>
  );
}

export function EmptyState({ icon, title, detail }: { icon: string; title: string; detail?: string }) {
  return (
    <div className="kiv-settings-empty">
      <MaterialIcon name={icon} />
      <div className="kiv-settings-empty-title">{title}</div>
      {detail && <div className="kiv-settings-empty-detail">{detail}</div>}
    </div>
  );
}

export function FactRow({ label, value }: { label: string; value: string }) {
  return (
    <div className="kiv-settings-fact">
      <span className="kiv-settings-fact-label">{label}</span>
      <span className="kiv-settings-fact-value" title={value}>
        {value}
      </span>
    </div>
  );
}

export const AVATAR_SIZES = { small: 32, medium: 56, large: 64 } as const;

// A person's circle: the image when there is one, else the label's first letter.
export function AccountAvatar({ label, imageUrl, size = 'small' }: { label: string; imageUrl?: string | null; size?: keyof typeof AVATAR_SIZES }) {
  const t = useT();
  const pixels = AVATAR_SIZES[size];
  const initial = (label.trim()[0] ?? 'K').toUpperCase();
  return (
    <span className="kiv-account-avatar" role="img" aria-label={t('settings.avatar.aria', { name: label })} style={{ width: pixels, height: pixels, fontSize: pixels * 0.42 }}>
      {imageUrl ? <img src={imageUrl} alt="" width={pixels} height={pixels} /> : initial}
    </span>
  );
}

export function Card({ children, className }: { children: ReactNode; className?: string }) {
  return <div className={['kiv-settings-card', className].filter(Boolean).join(' ')}>{children}</div>;
}
