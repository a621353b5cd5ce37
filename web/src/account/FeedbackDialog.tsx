// The feedback dialog: a kind and a free text, sent with a snapshot of the page's state;
// thanks the user and closes by itself after 3 s.
import { useEffect, useState } from 'react';
import { hasDesktopHost } from '../bridge/bridge';
import { command } from '../bridge/command';
import { authStore } from '../stores/auth';
import { buildBackendConfig } from '../stores/backendConfig';
import { APP_VERSION } from '../stores/buildSettings';
import { workspaceStore } from '../contracts/workspaceStore';
import { useT } from '../texts/t';
import { Dialog } from '../thread/Dialog';
import { MaterialIcon } from '../ui/MaterialIcon';
import type { WorkspaceSlotProps } from '../contracts/workspaceSlots';
import { closeFeedbackDialog, useFeedbackOpen } from './feedbackOverlay';
import { FEEDBACK_KINDS, feedbackFailureKey, feedbackRequest, type FeedbackKind, type FeedbackState } from './feedbackRules';
import './feedback.css';

export const SUCCESS_CLOSE_MS = 3_000;

// The page's state as the feedback request carries it, read at the moment of sending.
export function currentFeedbackState(kind: FeedbackKind): FeedbackState {
  const workspace = workspaceStore().getState();
  const auth = authStore();
  const shown = workspace.sessions.find((session) => session.id === workspace.activeSessionId);
  const nav = typeof navigator === 'undefined' ? undefined : navigator;
  return {
    kind,
    runtime: workspace.runtimeStatus,
    conversation: shown,
    settings: workspace.settings,
    remoteConfig: workspace.remoteAppConfig,
    user: auth.currentUser() as Record<string, unknown> | undefined,
    authStatus: auth.state.getState().status,
    references: workspace.selectedReferences,
    attachments: workspace.attachments,
    client: {
      userAgent: nav?.userAgent,
      language: nav?.language,
      platform: nav?.platform,
      viewport: typeof window === 'undefined' ? { width: 0, height: 0, devicePixelRatio: 1 } : { width: window.innerWidth, height: window.innerHeight, devicePixelRatio: window.devicePixelRatio },
    },
    appVersion: APP_VERSION,
    now: new Date().toISOString(),
  };
}

export function FeedbackDialog({ onClose }: { onClose: () => void }) {
  const t = useT();
  const [kind, setKind] = useState<FeedbackKind>('suggestion');
  const [text, setText] = useState('');
  const [view, setView] = useState<'compose' | 'success'>('compose');
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<string>();

  useEffect(() => {
    if (view !== 'success') return undefined;
    const timer = setTimeout(onClose, SUCCESS_CLOSE_MS);
    return () => clearTimeout(timer);
  }, [view, onClose]);

  const send = async () => {
    const trimmed = text.trim();
    if (trimmed === '' || sending) return;
    setSending(true);
    setError(undefined);
    try {
      if (!authStore().accessToken()) throw new Error('kiv_login_required');
      const config = buildBackendConfig(workspaceStore().getState().settings);
      if (!hasDesktopHost()) throw new Error('Feedback requires the Kiv desktop app: backend request failed.');
      await command('backend_submit_feedback', { config, request: feedbackRequest(text, currentFeedbackState(kind)) });
      setView('success');
    } catch (failure) {
      setError(t(feedbackFailureKey(failure)));
    } finally {
      setSending(false);
    }
  };

  if (view === 'success') {
    return (
      <Dialog labelledBy="kiv-feedback-title" className="kiv-feedback-modal" onClose={onClose}>
        <header className="kiv-feedback-header">
          <h2 id="kiv-feedback-title">{t('feedback.title')}</h2>
          <button type="button" className="kiv-feedback-close" aria-label={t('feedback.closeLabel')} onClick={onClose}>
            <MaterialIcon name="close" />
          </button>
        </header>
        <div className="kiv-feedback-success">
          <ul className="kiv-feedback-rail" aria-hidden="true">
            {FEEDBACK_KINDS.map((item) => (
              <li key={item.id} className={item.id === kind ? 'kiv-feedback-rail-on' : undefined}>
                {t(`feedback.nav.${item.id}`)}
              </li>
            ))}
          </ul>
          <div className="kiv-feedback-thanks">
            <MaterialIcon name="check_circle" />
            <h3>{t('feedback.thanksTitle')}</h3>
            <p>{t('feedback.thanksBody')}</p>
            <button type="button" className="kiv-primary" onClick={onClose}>
              <MaterialIcon name="send" /> {t('feedback.done')}
            </button>
          </div>
        </div>
      </Dialog>
    );
  }

  return (
    <Dialog labelledBy="kiv-feedback-title" className="kiv-feedback-modal" onClose={onClose}>
      <header className="kiv-feedback-header">
        <MaterialIcon name="chat_bubble" />
        <h2 id="kiv-feedback-title">{t('feedback.greeting')}</h2>
        <button type="button" className="kiv-feedback-close" aria-label={t('feedback.closeLabel')} onClick={onClose}>
          <MaterialIcon name="close" />
        </button>
      </header>
      <p className="kiv-feedback-invite">{t('feedback.intro.invite')}</p>
      <div className="kiv-feedback-kinds">
        <span>{t('feedback.submissionType')}</span>
        {FEEDBACK_KINDS.map((item) => (
          <button key={item.id} type="button" aria-pressed={item.id === kind} onClick={() => setKind(item.id)}>
            <MaterialIcon name={item.icon} /> {t(`feedback.kind.${item.id}`)}
          </button>
        ))}
      </div>
      <textarea className="kiv-feedback-text" aria-label={t('feedback.placeholder')} placeholder={t('feedback.placeholder')} value={text} onChange={(event) => setText(event.target.value)} />
      {error && (
        <div role="alert" className="kiv-feedback-error">
          {error}
        </div>
      )}
      <button type="button" className="kiv-feedback-files">
        <MaterialIcon name="attach_file" /> {t('feedback.addFiles')}
      </button>
      <footer className="kiv-feedback-footer">
        <button type="button" onClick={onClose}>
          {t('common.cancel')}
        </button>
        <button type="button" className="kiv-primary" disabled={text.trim() === '' || sending} onClick={() => void send()}>
          {sending ? (
            <>
              <span className="kiv-spin">
                <MaterialIcon name="progress_activity" />
              </span>{' '}
              {t('feedback.sending')}
            </>
          ) : (
            <>
              <MaterialIcon name="send" /> {t('feedback.submit')}
            </>
          )}
        </button>
      </footer>
    </Dialog>
  );
}

// The feedback slot: open while the workspace or the settings dialog opened it; a new
// opening is a new dialog, so its state starts over.
export function FeedbackSlot({ open, onClose }: WorkspaceSlotProps['feedback']) {
  const openedHere = useFeedbackOpen();
  if (!open && !openedHere) return null;
  return (
    <FeedbackDialog
      onClose={() => {
        closeFeedbackDialog();
        onClose();
      }}
    />
  );
}
