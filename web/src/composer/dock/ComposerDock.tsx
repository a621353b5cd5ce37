// The panel at the bottom of the workspace where the user writes, attaches and sends: the
// other-conversation button, the queue, the composer card with its attachment row, the
// editor and the tool row.
import { useMemo, useRef, useState } from 'react';
import { failureText } from '../../bridge/backendError';
import { resolveUserInput, turnServices } from '../../engine/turnPipeline';
import type { JsonObject } from '../../stores/values';
import { useWorkspace, workspaceStore } from '../../contracts/workspaceStore';
import { useT } from '../../texts/t';
import type { WorkspaceSlotProps } from '../../contracts/workspaceSlots';
import { ComposerEditor } from '../editor/ComposerEditor';
import { useComposerEditorBindings } from '../editor/useComposerEditorBindings';
import { ComposerOverlay } from '../editor/ComposerOverlay';
import { frameImageOf } from '../references/frameReference';
import { LiveContextBar } from '../references/LiveContextBar';
import { opensPropertyPicker, PropertyPicker } from '../references/PropertyPicker';
import type { ComposerSkill } from '../editor/composerSkills';
import { asAttachments } from '../attachments/attachmentRecord';
import { captureCurrentFrame } from '../attachments/frameCapture';
import { deleteQueuedMessage, editQueuedMessage, steerQueuedMessage } from './composerQueue';
import { useDockClearance } from './dockClearance';
import { usePickerRequests } from './pickerRequests';
import { AttachmentRow } from './AttachmentRow';
import { ComposerTools } from './ComposerTools';
import './composerDock.css';
import { QueueList } from './QueueList';
import { useFileDrop } from './useFileDrop';
import { pendingQuestion, useReviseMode } from './useReviseMode';
import { hasBlockingAttachment, hasStrayTimeQuery, sendButton, submitAction, type SendState } from './sendRules';

export { COMPOSER_REVISE_EVENT } from './useReviseMode';
const FOCUS_DELAY_MS = 100;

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
  const [revising, setRevising] = useState<string | undefined>(undefined);
  const [capturing, setCapturing] = useState(false);
  const [picker, setPicker] = useState<{ reference: JsonObject; chip: HTMLElement } | null>(null);
  const fileInput = useRef<HTMLInputElement>(null);
  const dock = useRef<HTMLDivElement>(null);
  useDockClearance(dock);

  const attachments = useMemo(() => asAttachments(attachmentList), [attachmentList]);
  const conversation = sessions.find((session) => session.id === conversationId);
  const runningId = isRunning && activeRunId ? turnServices().runs.sessionOf(activeRunId) ?? conversationId : undefined;
  const runningHere = runningId === conversationId;
  const otherRunning = runningId !== undefined && !runningHere;
  const question = pendingQuestion(turn);
  // The editor takes the focus whenever the conversation changes, unless it runs and the
  // dock is not revising its plan.
  const { editor, editorProps, attachments: adder } = useComposerEditorBindings({
    focus: { delayMs: FOCUS_DELAY_MS, key: conversationId ?? '', wanted: !(runningHere && revising === undefined) },
  });
  const { error, setError, add } = adder;
  const { dragging, handlers: dropHandlers } = useFileDrop(add);
  const { value: draft, references, skills, attachmentsEnabled: enabled } = editorProps;

  useReviseMode({ revising, setRevising, editor, conversationId, question, setError });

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
      <div className={`kiv-composer-card${dragging ? ' kiv-composer-card-dragging' : ''}`} {...dropHandlers}>
        <ComposerOverlay />
        {picker ? <PropertyPicker reference={picker.reference} chip={picker.chip} onClose={() => setPicker(null)} /> : null}
        {dragging ? <div className="kiv-composer-drop">{t('composer.dropFiles')}</div> : null}
        {sendState.strayTime ? <p className="kiv-composer-hint">{t('reference.time.invalid')}</p> : null}
        {error ? <p className="kiv-composer-error" role="alert">{error}</p> : null}
        {shownAttachments.length > 0 ? (
          <AttachmentRow attachments={shownAttachments} conversationId={conversationId} />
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
        <ComposerTools
          enabled={enabled}
          readOnly={readOnly}
          fileInput={fileInput}
          onFiles={(files) => void add(files)}
          captureDisabled={!enabled || readOnly || capturing || (runningHere && revising === undefined)}
          onCapture={() => void captureFrame()}
          modelId={modelId}
          button={button}
          onCancel={cancel}
          onSubmit={submit}
        />
      </div>
    </div>
  );
}
