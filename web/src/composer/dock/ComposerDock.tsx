// The panel at the bottom of the workspace where the user writes, attaches and sends: the
// other-conversation button, the queue, the composer card with its attachment row, the
// editor and the tool row.
import { useEffect, useMemo, useRef, useState, type DragEvent } from 'react';
import { failureText } from '../../bridge/backendError';
import { runRegistry } from '../../engine/liveSessions';
import { resolveUserInput } from '../../engine/turnPipeline';
import { isObject, type JsonObject } from '../../stores/values';
import { useWorkspace, workspaceStore } from '../../stores/workspaceStore';
import { useT } from '../../texts/t';
import { MaterialIcon } from '../../ui/MaterialIcon';
import type { WorkspaceSlotProps } from '../../workspace/workspaceSlots';
import { ComposerEditor } from '../editor/ComposerEditor';
import { useComposerEditorBindings } from '../editor/useComposerEditorBindings';
import { ComposerOverlay } from '../editor/ComposerOverlay';
import { frameImageOf } from '../references/frameReference';
import { LiveContextBar } from '../references/LiveContextBar';
import { opensPropertyPicker, PropertyPicker } from '../references/PropertyPicker';
import type { ComposerSkill } from '../editor/composerSkills';
import { AttachmentChip } from '../attachments/AttachmentChip';
import { removeAttachment, retryAttachment } from '../attachments/attachmentActions';
import { asAttachments } from '../attachments/attachmentRecord';
import { AttachmentFileInput } from '../attachments/AttachmentFileInput';
import { captureCurrentFrame } from '../attachments/frameCapture';
import { deleteQueuedMessage, editQueuedMessage, steerQueuedMessage } from './composerQueue';
import { useDockClearance } from './dockClearance';
import { usePickerRequests } from './pickerRequests';
import { ModelPicker } from './ModelPicker';
import './composerDock.css';
import { QueueList } from './QueueList';
import { hasBlockingAttachment, hasStrayTimeQuery, sendButton, submitAction, type SendState } from './sendRules';

export const COMPOSER_REVISE_EVENT = 'kiv-composer-revise';
const FOCUS_DELAY_MS = 100;

const pendingQuestion = (turn: unknown) =>
  isObject(turn) && isObject(turn.pendingUserInput) && !turn.taskResult && !turn.taskFailure ? turn.pendingUserInput : undefined;

const frameImages = (references: readonly unknown[]) => new Set(references.map(frameImageOf).filter((image) => image !== undefined));

export function ComposerDock({ placeholder, readOnly }: WorkspaceSlotProps['composerDock']) {
  const t = useT();
  const store = workspaceStore();
  const attachmentList = useWorkspace((state) => state.attachments);
  const conversationId = useWorkspace((state) => state.activeSessionId);
  const sessions = useWorkspace((state) => state.sessions);
  const isRunning = useWorkspace((state) => state.isRunning);
  const activeRunId = useWorkspace((state) => state.activeRunId);
  const turn = useWorkspace((state) => state.state);
  const skillOptions = useWorkspace((state) => state.composerSkills) as ComposerSkill[];
  const skillPanelOpen = useWorkspace((state) => state.isSkillPanelOpen);
  const referencePanelOpen = useWorkspace((state) => state.isReferencePanelOpen);
  const models = useWorkspace((state) => state.availableModels);
  const modelEntries = useWorkspace((state) => state.modelCatalogEntries);
  const [revising, setRevising] = useState<string | undefined>(undefined);
  const [dragging, setDragging] = useState(false);
  const [capturing, setCapturing] = useState(false);
  const [picker, setPicker] = useState<{ reference: JsonObject; chip: HTMLElement } | null>(null);
  const fileInput = useRef<HTMLInputElement>(null);
  const dock = useRef<HTMLDivElement>(null);
  useDockClearance(dock);

  const attachments = useMemo(() => asAttachments(attachmentList), [attachmentList]);
  const conversation = sessions.find((session) => session.id === conversationId);
  const runningId = isRunning && activeRunId ? runRegistry.sessionOf(activeRunId) ?? conversationId : undefined;
  const runningHere = runningId === conversationId;
  const otherRunning = runningId !== undefined && !runningHere;
  const question = pendingQuestion(turn);
  // The editor takes the focus whenever the conversation changes, unless it runs and the
  // dock is not revising its plan.
  const { editor, editorProps, attachments: adder } = useComposerEditorBindings({
    focus: { delayMs: FOCUS_DELAY_MS, key: conversationId ?? '', wanted: !(runningHere && revising === undefined) },
  });
  const { error, setError, add } = adder;
  const { value: draft, references, skills, attachmentsEnabled: enabled } = editorProps;

  // Revise mode: the plan approval asks for changes in the composer.
  useEffect(() => {
    const onRevise = (event: Event) => {
      const id = (event as CustomEvent<unknown>).detail;
      const pending = pendingQuestion(store.getState().state);
      if (pending && pending.id === id && pending.planApproval !== undefined) {
        setRevising(id as string);
        editor.current?.focus();
      }
    };
    window.addEventListener(COMPOSER_REVISE_EVENT, onRevise);
    return () => window.removeEventListener(COMPOSER_REVISE_EVENT, onRevise);
  }, [store]);
  useEffect(() => {
    setRevising(undefined);
    setError(undefined);
  }, [conversationId]);
  useEffect(() => {
    if (revising !== undefined && question?.id !== revising) setRevising(undefined);
  }, [question, revising]);

  usePickerRequests(() => fileInput.current?.click());

  const sendState: SendState = {
    text: draft,
    runningHere,
    otherRunning,
    revising: revising !== undefined,
    canSubmit: !readOnly,
    canCancel: !readOnly,
    strayTime: hasStrayTimeQuery(draft, references, skills),
    captureBusy: capturing,
    blocked: hasBlockingAttachment(attachments),
  };
  const button = sendButton(sendState);

  const submit = () => {
    const action = submitAction(sendState);
    if (action === 'revise' && revising !== undefined) {
      void resolveUserInput(revising, `Revise plan: ${draft.trim()}`);
      store.setState({ draft: '' });
      setRevising(undefined);
    } else if (action === 'submit' && !readOnly) {
      void store.getState().runTask({ prompt: draft });
    }
  };
  const cancel = () => void store.getState().cancelRun();
  const captureFrame = async () => {
    setCapturing(true);
    setError(undefined);
    try {
      await captureCurrentFrame();
    } catch (failure) {
      setError(failureText(failure));
    } finally {
      setCapturing(false);
    }
  };

  const hidden = frameImages(references);
  const shownAttachments = attachments.filter((item) => !(item.localPath && hidden.has(item.localPath)));
  const queue = conversation?.queuedMessages ?? [];
  const modelId = conversation?.modelId ?? '';

  const onDrop = (event: DragEvent) => {
    event.preventDefault();
    setDragging(false);
    void add(Array.from(event.dataTransfer.files));
  };

  return (
    <div className="kiv-composer-dock" ref={dock}>
      <LiveContextBar />
      {otherRunning && runningId ? (
        <button type="button" className="kiv-composer-other-running" onClick={() => void store.getState().selectSession(runningId)}>
          {t('composer.otherConversationRunning')}
        </button>
      ) : null}
      <QueueList
        messages={queue}
        otherRunning={otherRunning}
        canSteer={runningHere && question === undefined}
        onSteer={(id) => void steerQueuedMessage(id)}
        onEdit={(id) => {
          editQueuedMessage(id);
          editor.current?.focus();
        }}
        onDelete={deleteQueuedMessage}
      />
      <div
        className={`kiv-composer-card${dragging ? ' kiv-composer-card-dragging' : ''}`}
        onDragOver={(event) => {
          if (!event.dataTransfer.types.includes('Files')) return;
          event.preventDefault();
          event.dataTransfer.dropEffect = 'copy';
          setDragging(true);
        }}
        onDragLeave={() => setDragging(false)}
        onDrop={onDrop}
      >
        <ComposerOverlay />
        {picker ? <PropertyPicker reference={picker.reference} chip={picker.chip} onClose={() => setPicker(null)} /> : null}
        {dragging ? <div className="kiv-composer-drop">{t('composer.dropFiles')}</div> : null}
        {sendState.strayTime ? <p className="kiv-composer-hint">{t('reference.time.invalid')}</p> : null}
        {error ? <p className="kiv-composer-error" role="alert">{error}</p> : null}
        {shownAttachments.length > 0 ? (
          <div className="kiv-attachment-row">
            {shownAttachments.map((attachment) => (
              <AttachmentChip
                key={attachment.id}
                attachment={attachment}
                conversationId={conversationId}
                compact={attachment.capture !== undefined}
                onRemove={(id) => void removeAttachment(id)}
                onRetry={(id) => void retryAttachment(id)}
              />
            ))}
          </div>
        ) : null}
        <ComposerEditor
          ref={editor}
          {...editorProps}
          skillOptions={skillOptions}
          placeholder={placeholder || t('composer.placeholder')}
          disabled={readOnly}
          onSubmit={submit}
          onReference={(reference, chip) => {
            if (opensPropertyPicker(reference)) setPicker({ reference: reference as JsonObject, chip });
          }}
          onMention={() => store.getState().setReferencePanelOpen(true)}
          onSlashOpen={() => void store.getState().refreshComposerSkills({ maxAgeMs: 10_000 })}
          onTimeQuery={() => {
            store.getState().setReferencePanelOpen(false);
            store.getState().setSkillPanelOpen(false);
          }}
        />
        <div className="kiv-composer-tools">
          <button
            type="button"
            className="kiv-composer-tool"
            title={t(enabled ? 'composer.attachment.add' : 'composer.attachment.disabled')}
            aria-label={t(enabled ? 'composer.attachment.add' : 'composer.attachment.disabled')}
            disabled={!enabled || readOnly}
            onClick={() => fileInput.current?.click()}
          >
            <MaterialIcon name="attach_file" />
          </button>
          <AttachmentFileInput ref={fileInput} testId="composer-file-input" onFiles={(files) => void add(files)} />
          <button
            type="button"
            className="kiv-composer-tool"
            title={t('reference.frame.capture')}
            aria-label={t('reference.frame.capture')}
            disabled={!enabled || readOnly || capturing || (runningHere && revising === undefined)}
            onClick={() => void captureFrame()}
          >
            <MaterialIcon name="photo_camera" />
          </button>
          <button
            type="button"
            className="kiv-composer-tool"
            title={t('composer.mention')}
            aria-label={t('composer.mention')}
            aria-pressed={referencePanelOpen}
            onClick={() => store.getState().toggleReferencePanel()}
          >
            <MaterialIcon name="alternate_email" />
          </button>
          <button
            type="button"
            className="kiv-composer-tool"
            title={t('composer.skill.button')}
            aria-label={t('composer.skill.button')}
            aria-pressed={skillPanelOpen}
            onClick={() => store.getState().toggleSkillPanel()}
          >
            <MaterialIcon name="extension" />
          </button>
          <ModelPicker
            modelId={modelId}
            models={models}
            entries={modelEntries}
            onChange={readOnly ? undefined : (id) => store.getState().setSessionModel(id)}
          />
          <span className="kiv-composer-tools-end">
            {button.separateStop ? (
              <button type="button" className="kiv-composer-stop" aria-label={t('composer.cancelRun')} title={t('composer.cancelRun')} disabled={readOnly} onClick={cancel}>
                <MaterialIcon name="stop" />
              </button>
            ) : null}
            <button
              type="button"
              className={`kiv-composer-send kiv-composer-send-${button.action}`}
              aria-label={t(button.label)}
              title={t(button.label)}
              disabled={button.disabled}
              onClick={button.action === 'stop' ? cancel : submit}
            >
              <MaterialIcon name={button.action === 'stop' ? 'stop' : button.action === 'queue' ? 'queue' : 'arrow_upward'} />
              {button.showLabel ? <span>{t(button.label)}</span> : null}
            </button>
          </span>
        </div>
      </div>
    </div>
  );
}
