// The composer card's tool row: attach a file, capture the current frame, open the
// reference and skill panels, choose the model, and the send button (with a separate stop
// while the send button queues).
import type { RefObject } from 'react';
import { useWorkspace, workspaceStore } from '../../contracts/workspaceStore';
import { useT } from '../../texts/t';
import { MaterialIcon } from '../../ui/MaterialIcon';
import { AttachmentFileInput } from '../attachments/AttachmentFileInput';
import { ModelPicker } from './ModelPicker';
import type { SendButton } from './sendRules';

interface ToolsProps {
  enabled: boolean;
  readOnly: boolean;
  fileInput: RefObject<HTMLInputElement | null>;
  onFiles: (files: File[]) => void;
  captureDisabled: boolean;
  onCapture: () => void;
  modelId: string;
  button: SendButton;
  onCancel: () => void;
  onSubmit: () => void;
}

// A tool that opens or closes one of the composer's panels.
function PanelToggle({ icon, label, open, onToggle }: { icon: string; label: string; open: boolean; onToggle: () => void }) {
  return (
    <button type="button" className="kiv-composer-tool" title={label} aria-label={label} aria-pressed={open} onClick={onToggle}>
      <MaterialIcon name={icon} />
    </button>
  );
}

export function ComposerTools({ enabled, readOnly, fileInput, onFiles, captureDisabled, onCapture, modelId, button, onCancel, onSubmit }: ToolsProps) {
  const t = useT();
  const store = workspaceStore();
  const skillPanelOpen = useWorkspace((state) => state.isSkillPanelOpen);
  const referencePanelOpen = useWorkspace((state) => state.isReferencePanelOpen);
  const models = useWorkspace((state) => state.availableModels);
  const modelEntries = useWorkspace((state) => state.modelCatalogEntries);
  return (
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
      <AttachmentFileInput ref={fileInput} testId="composer-file-input" onFiles={onFiles} />
      <button
        type="button"
        className="kiv-composer-tool"
        title={t('reference.frame.capture')}
        aria-label={t('reference.frame.capture')}
        disabled={captureDisabled}
        onClick={onCapture}
      >
        <MaterialIcon name="photo_camera" />
      </button>
      <PanelToggle icon="alternate_email" label={t('composer.mention')} open={referencePanelOpen} onToggle={() => store.getState().toggleReferencePanel()} />
      <PanelToggle icon="extension" label={t('composer.skill.button')} open={skillPanelOpen} onToggle={() => store.getState().toggleSkillPanel()} />
      <ModelPicker modelId={modelId} models={models} entries={modelEntries} onChange={readOnly ? undefined : (id) => store.getState().setSessionModel(id)} />
      <span className="kiv-composer-tools-end">
        {button.separateStop ? (
          <button type="button" className="kiv-composer-stop" aria-label={t('composer.cancelRun')} title={t('composer.cancelRun')} disabled={readOnly} onClick={onCancel}>
            <MaterialIcon name="stop" />
          </button>
        ) : null}
        <button
          type="button"
          className={`kiv-composer-send kiv-composer-send-${button.action}`}
          aria-label={t(button.label)}
          title={t(button.label)}
          disabled={button.disabled}
          onClick={button.action === 'stop' ? onCancel : onSubmit}
        >
          <MaterialIcon name={button.action === 'stop' ? 'stop' : button.action === 'queue' ? 'queue' : 'arrow_upward'} />
          {button.showLabel ? <span>{t(button.label)}</span> : null}
        </button>
      </span>
    </div>
  );
}
