// The open After Effects project's notes on the Memory tab: read again when the project
// changes, saved when the text area loses focus, with a left project's draft kept.
import { useEffect, useMemo, useState } from 'react';
import type { RuntimeStatus } from '../contracts/workspaceState';
import { useT } from '../texts/t';
import { projectNotesPort } from './memoryCommands';
import { projectDisplayName, ProjectNotes, type ProjectNotesView } from './projectNotes';

const WAITING_TEXTS: Partial<Record<ProjectNotesView['state'], string>> = {
  unavailable: 'settings.memory.projectUnavailable',
  waiting: 'settings.memory.projectWaiting',
  none: 'settings.memory.projectNone',
};

export function ProjectNotesSection({ runtimeStatus }: { runtimeStatus: RuntimeStatus }) {
  const t = useT();
  const [view, setView] = useState<ProjectNotesView>({ state: 'loading', draft: '', conflict: false });
  const notes = useMemo(() => new ProjectNotes(projectNotesPort, setView), []);
  const { projectDirectory, projectName, projectIsSaved } = runtimeStatus;
  useEffect(() => {
    void notes.load();
  }, [notes, projectDirectory, projectName, projectIsSaved]);

  const { state, record, draft, conflict } = view;
  const busy = state === 'loading' || state === 'saving';
  const failedText = conflict ? 'settings.memory.conflict' : record ? 'settings.memory.projectSaveFailed' : 'settings.memory.projectReadFailed';
  return (
    <section className="kiv-settings-group kiv-memory-project" data-state={state}>
      <h3 className="kiv-settings-group-title">
        {t('settings.memory.projectTitle')}
        {record && <span className="kiv-memory-project-name">{projectDisplayName(record)}</span>}
      </h3>
      {record && (
        <textarea
          className="kiv-memory-textarea"
          rows={5}
          aria-label={t('settings.memory.projectTitle')}
          value={draft}
          disabled={state === 'saving'}
          onChange={(event) => notes.setDraft(event.target.value)}
          onBlur={() => void notes.save()}
        />
      )}
      {busy && <p className="kiv-memory-loading">{t('settings.memory.loading')}</p>}
      {state === 'failed' && (
        <div role="alert" className="kiv-settings-status kiv-settings-status-error">
          <span className="kiv-settings-status-message">{t(failedText)}</span>
          <button type="button" className="kiv-settings-status-retry" onClick={() => void notes.retry()}>
            {t('settings.memory.retry')}
          </button>
          {conflict && record && (
            <button type="button" onClick={() => void notes.cancel()}>
              {t('settings.memory.cancel')}
            </button>
          )}
        </div>
      )}
      {WAITING_TEXTS[state] && (
        <div role="status" className="kiv-settings-status kiv-settings-status-idle">
          <span className="kiv-settings-status-message">{t(WAITING_TEXTS[state]!)}</span>
          <button type="button" className="kiv-settings-status-retry" onClick={() => void notes.retry()}>
            {t('settings.memory.retry')}
          </button>
        </div>
      )}
    </section>
  );
}
