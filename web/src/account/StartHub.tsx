// The start hub, shown for a conversation without events: a greeting, the After Effects
// connection and example prompts that the composer's `appendDraft` adds to the draft.
import { overlayStore } from '../stores/overlayStore';
import { useWorkspace, workspaceStore } from '../contracts/workspaceStore';
import { useT } from '../texts/t';
import { Avatar } from '../thread/Avatar';
import { MaterialIcon } from '../ui/MaterialIcon';
import type { WorkspaceSlotProps } from '../contracts/workspaceSlots';
import { examplesEnabled, hubExamples, hubMode, liveCompName } from './startHubRules';
import './onboarding.css';

export function StartHub({ conversation }: WorkspaceSlotProps['emptyHub']) {
  const t = useT();
  const runtime = useWorkspace((state) => state.runtimeStatus);
  const comp = useWorkspace((state) => liveCompName(state.liveReferences));
  const mode = hubMode(runtime, comp);
  const enabled = examplesEnabled(mode);
  return (
    <section className="kiv-start-hub" data-mode={mode}>
      <Avatar character={conversation.kivAvatar ?? 'kiv'} size={48} />
      <h2>{t('onboarding.hub.title')}</h2>
      <p>{t('onboarding.hub.body')}</p>
      <div className="kiv-start-hub-status" role="status">
        {mode === 'checking' && t('onboarding.hub.checking')}
        {mode === 'disconnected' && (
          <>
            <MaterialIcon name="link_off" /> {t('onboarding.hub.disconnected')}
            <button type="button" className="kiv-button kiv-button-primary" onClick={() => overlayStore.getState().openOnboarding('ae')}>
              {t('onboarding.hub.connect')}
            </button>
          </>
        )}
        {mode === 'no_comp' && t('onboarding.hub.noComp')}
        {mode === 'with_comp' && t('onboarding.hub.withComp', { comp })}
      </div>
      <div className="kiv-start-hub-examples">
        {hubExamples(mode).map((example) => {
          const prompt = t(`onboarding.hub.example.${example.id}.prompt`);
          return (
            <button
              key={example.id}
              type="button"
              className="kiv-start-hub-example"
              data-example={example.id}
              disabled={!enabled}
              title={t(enabled ? 'onboarding.hub.insert' : 'onboarding.hub.disconnected')}
              onClick={() => workspaceStore().getState().appendDraft(prompt)}
            >
              <span>
                <MaterialIcon name={example.icon} /> {t(`onboarding.hub.example.${example.id}.label`)}
              </span>
              <span className="kiv-start-hub-example-prompt">{prompt}</span>
            </button>
          );
        })}
      </div>
    </section>
  );
}
