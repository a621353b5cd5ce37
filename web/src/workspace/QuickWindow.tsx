// The Quick window's screen: one instruction for After Effects, typed in the shared
// composer editor, then the running task's result, and the way back to the main window.
import { useEffect, useMemo, useRef, useState } from 'react';
import { AttachmentFileInput } from '../composer/attachments/AttachmentFileInput';
import { asAttachments } from '../composer/attachments/attachmentRecord';
import { hasBlockingAttachment, hasStrayTimeQuery } from '../composer/dock/sendRules';
import { ComposerEditor } from '../composer/editor/ComposerEditor';
import { useComposerEditorBindings } from '../composer/editor/useComposerEditorBindings';
import { LiveContextBar } from '../composer/references/LiveContextBar';
import { ReferencePanel } from '../composer/references/ReferencePanel';
import type { TurnState } from '../engine/conversationEvents';
import { onFocusChanged, windowControls } from '../bridge/shellServices';
import { DRAG_REGION_ATTRIBUTE, NO_DRAG_ATTRIBUTE, dragWindowOnPress } from '../bridge/windowDrag';
import { useAuth } from '../stores/auth';
import { DEFAULT_MODEL_ID, modelDescription, modelDisplayName } from '../stores/modelId';
import { useWorkspace, workspaceStore } from '../contracts/workspaceStore';
import { useT } from '../texts/t';
import { MaterialIcon } from '../ui/MaterialIcon';
import { quickResultText } from './quickScreenRules';
import { quickWindowSessions, showMainWindow } from './quickSetup';
import './quickWindow.css';

const EDITOR_FOCUS_DELAY_MS = 80;
const dragRegion = { [DRAG_REGION_ATTRIBUTE]: '' };

function useQuickWindowLifecycle(signedIn: boolean, userId: string | undefined): void {
  useEffect(() => {
    if (!signedIn) return;
    const store = workspaceStore().getState();
    void store.hydrate({ readOnlyRunning: true });
    void store.refreshRuntimeStatus();
  }, [signedIn, userId]);
  useEffect(() => {
    let stop: (() => void) | undefined;
    let mounted = true;
    onFocusChanged((focused) => {
      if (!focused) {
        void windowControls.hide().catch((error: unknown) => console.warn('Kiv: hiding the Quick window failed', error));
      } else if (signedIn && document.visibilityState === 'visible') {
        void workspaceStore().getState().refreshRuntimeStatus();
      }
    })
      .then((unlisten) => (mounted ? (stop = unlisten) : unlisten()))
      .catch((error: unknown) => console.warn('Kiv: the Quick window cannot follow its focus', error));
    return () => {
      mounted = false;
      stop?.();
    };
  }, [signedIn]);
}

function SignInPanel() {
  const t = useT();
  return (
    <button type="button" className="kiv-button kiv-quick-sign-in" title={t('quickKiv.openToSignIn')} onClick={() => void showMainWindow()}>
      <MaterialIcon name="account_circle" />
      <strong>{t('quickKiv.signInRequired')}</strong>
      <span>{t('quickKiv.signInBody')}</span>
    </button>
  );
}

function QuickResult({ quickId }: { quickId: string }) {
  const t = useT();
  const shown = useWorkspace((state) => state.activeSessionId === quickId);
  const working = useWorkspace((state) => state.activeSessionId === quickId && state.isRunning);
  const turn = useWorkspace((state) => state.state) as Partial<TurnState>;
  const text = shown ? quickResultText(turn, t) : undefined;
  return (
    <section className="kiv-quick-result" aria-live="polite" {...dragRegion}>
      <h2>
        {working ? <span className="kiv-quick-working">{t('quickKiv.working')}</span> : <><MaterialIcon name="check_circle" /> {t('quickKiv.result')}</>}
      </h2>
      <p>{text ?? t(working ? 'quickKiv.runningFallback' : 'quickKiv.doneFallback')}</p>
    </section>
  );
}

function ModelLine({ quickId }: { quickId?: string }) {
  const t = useT();
  const entries = useWorkspace((state) => state.modelCatalogEntries);
  const modelId = useWorkspace((state) => {
    const shown = state.sessions.find((conversation) => conversation.id === state.activeSessionId);
    return shown && shown.id === quickId && shown.modelUnavailable ? shown.modelId : undefined;
  });
  if (!modelId) return null;
  return (
    <div className="kiv-model-line" role="status">
      <span>{t('errors.models.switchedDefault', { model: modelDisplayName(modelId, entries[modelId]) })}</span>
      <button type="button" className="kiv-button" onClick={() => workspaceStore().getState().setSessionModel(modelId)}>{t('common.close')}</button>
    </div>
  );
}

function ModelSelector({ quickId, chosen, onChoose }: { quickId?: string; chosen: string; onChoose(model: string): void }) {
  const t = useT();
  const available = useWorkspace((state) => state.availableModels);
  const fallback = useWorkspace((state) => state.defaultModelId);
  const entries = useWorkspace((state) => state.modelCatalogEntries);
  const shownModel = useWorkspace((state) => state.sessions.find((conversation) => conversation.id === quickId)?.modelId);
  const notShown = useWorkspace((state) => quickId !== undefined && state.activeSessionId !== quickId);
  const models = available.length > 0 ? available : [fallback || DEFAULT_MODEL_ID];
  const value = quickId ? (shownModel ?? chosen) : chosen;
  const choose = (model: string) => (quickId ? workspaceStore().getState().setSessionModel(model) : onChoose(model));
  return (
    <select className="kiv-button kiv-quick-model" aria-label={t('settings.models.activeModel')} title={t('errors.models.switchHint')} value={value} disabled={notShown} onChange={(event) => choose(event.target.value)}>
      {models.map((model) => (
        <option key={model} value={model} title={modelDescription(entries[model])}>
          {modelDisplayName(model, entries[model])}
        </option>
      ))}
    </select>
  );
}

// Opens or closes the reference panel; opening it while After Effects is not connected
// checks the connection again.
function setReferencePanel(open: boolean): void {
  const state = workspaceStore().getState();
  state.setReferencePanelOpen(open);
  if (open && state.runtimeStatus.aeConnection !== 'connected') void state.refreshRuntimeStatus();
}

// The footer's file chooser: the composer's hidden file input behind a button.
function AddAttachmentButton({ disabled, onFiles }: { disabled: boolean; onFiles(files: File[]): void }) {
  const t = useT();
  const input = useRef<HTMLInputElement>(null);
  return (
    <>
      <button type="button" className="kiv-button kiv-quick-attach" title={t('quickKiv.addAttachment')} aria-label={t('quickKiv.addAttachment')} disabled={disabled} onClick={() => input.current?.click()}>
        <MaterialIcon name="attach_file" />
      </button>
      <AttachmentFileInput ref={input} testId="quick-file-input" onFiles={onFiles} />
    </>
  );
}

function FileCount() {
  const t = useT();
  const count = useWorkspace((state) => asAttachments(state.attachments).length);
  if (count === 0) return null;
  return <span className="kiv-quick-files">{t(count > 1 ? 'quickKiv.fileCountOther' : 'quickKiv.fileCountOne', { count })}</span>;
}

function QuickWorkspace() {
  const t = useT();
  const blocked = useWorkspace((state) => hasBlockingAttachment(asAttachments(state.attachments)));
  const [quickId, setQuickId] = useState<string>();
  const running = useWorkspace((state) => state.isRunning);
  const panelOpen = useWorkspace((state) => state.isReferencePanelOpen);
  // Before its task, with the reference panel closed, the editor takes the focus. This
  // window shows no thread before its task, so import failures come back here.
  const { editor, editorProps, attachments } = useComposerEditorBindings({
    focus: { delayMs: EDITOR_FOCUS_DELAY_MS, key: `${quickId ?? ''}|${panelOpen}`, wanted: !quickId && !panelOpen },
    raiseAttachmentFailures: true,
  });
  const { value: draft, references, skills } = editorProps;
  const defaultModel = useWorkspace((state) => state.defaultModelId);
  const available = useWorkspace((state) => state.availableModels);
  const [chosenModel, setChosenModel] = useState<string>();
  const model = chosenModel && available.includes(chosenModel) ? chosenModel : defaultModel;
  const timeQuery = useMemo(() => hasStrayTimeQuery(draft, references, skills), [draft, references, skills]);

  const submit = () => {
    if (timeQuery) return;
    const id = quickWindowSessions().startQuickKivTask(workspaceStore().getState().draft, model);
    if (!id) return;
    setQuickId(id);
    setReferencePanel(false);
  };
  const backToKiv = async () => {
    if (quickId) {
      workspaceStore().getState().selectSession(quickId);
      await quickWindowSessions().handoffQuickKivSession(quickId);
    }
    await showMainWindow();
  };

  return (
    <>
      {quickId ? (
        <QuickResult quickId={quickId} />
      ) : (
        <div className="kiv-quick-compose" {...{ [NO_DRAG_ATTRIBUTE]: '' }}>
          <div className="kiv-quick-live">
            <LiveContextBar />
          </div>
          {panelOpen ? (
            <div className="kiv-quick-reference-overlay">
              <ReferencePanel />
            </div>
          ) : null}
          <ComposerEditor
            ref={editor}
            {...editorProps}
            placeholder={t('quickKiv.placeholder')}
            onSubmit={submit}
            onMention={() => setReferencePanel(true)}
            onTimeQuery={() => setReferencePanel(false)}
          />
          {attachments.error ? <p className="kiv-quick-error" role="alert">{attachments.error}</p> : null}
          <FileCount />
        </div>
      )}
      <ModelLine quickId={quickId} />
      <footer className="kiv-quick-footer" {...dragRegion}>
        <AddAttachmentButton disabled={quickId !== undefined} onFiles={(files) => void attachments.add(files)} />
        <button
          type="button"
          className="kiv-button kiv-quick-reference"
          aria-pressed={panelOpen}
          disabled={quickId !== undefined}
          onClick={() => setReferencePanel(!panelOpen)}
        >
          <MaterialIcon name="alternate_email" /> {t('quickKiv.referenceAeItem')}
        </button>
        <ModelSelector quickId={quickId} chosen={model} onChoose={setChosenModel} />
        <span className="kiv-quick-spacer" />
        <button type="button" className="kiv-button kiv-quick-back" onClick={() => void backToKiv()}>{t('quickKiv.backToKiv')}</button>
        {quickId ? null : (
          <button type="button" className="kiv-button kiv-button-primary kiv-quick-submit" disabled={draft.trim() === '' || running || timeQuery || blocked} onClick={submit}>
            {t('quickKiv.submit')}
          </button>
        )}
      </footer>
    </>
  );
}

export function QuickWindow() {
  const signedIn = useAuth((state) => state.status === 'signedIn' && Boolean(state.session?.accessToken));
  const userId = useAuth((state) => state.user?.id);
  useQuickWindowLifecycle(signedIn, userId);
  return (
    <main className="kiv-quick" {...dragRegion} onMouseDown={(event) => dragWindowOnPress(event.nativeEvent)}>
      {signedIn ? <QuickWorkspace /> : <SignInPanel />}
    </main>
  );
}
