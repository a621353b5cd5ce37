// The open After Effects project's notes as the Memory tab edits them: loads and saves that
// carry a generation, and drafts of projects the user left kept until they come back.
import { isObject } from '../stores/values';
import { failureMessage, isConflict } from './memoryRules';

export interface ProjectNotesRecord {
  projectRoot: string;
  projectName: string;
  projectPath: string;
  text: string;
}

export type ProjectNotesState = 'loading' | 'ready' | 'saving' | 'none' | 'unavailable' | 'waiting' | 'failed';

export interface ProjectNotesView {
  state: ProjectNotesState;
  record?: ProjectNotesRecord;
  draft: string;
  conflict: boolean;
}

export interface ProjectNotesPort {
  read(): Promise<unknown>;
  write(args: { projectRoot: string; projectName: string; projectPath: string; expected: string; text: string }): Promise<unknown>;
}

interface KeptDraft {
  record: ProjectNotesRecord;
  draft: string;
}

const text = (value: unknown) => (typeof value === 'string' ? value : '');

export function projectRecord(value: unknown): ProjectNotesRecord {
  if (!isObject(value)) throw new Error('Invalid project notes');
  return { projectRoot: text(value.projectRoot), projectName: text(value.projectName), projectPath: text(value.projectPath), text: text(value.text) };
}

export function projectKey(record: ProjectNotesRecord): string {
  return JSON.stringify([record.projectRoot, record.projectPath, record.projectName]);
}

// The project's shown name: the last segment of its path, else its name.
export function projectDisplayName(record: ProjectNotesRecord): string {
  const segment = record.projectPath.split(/[/\\]/).filter((part) => part !== '').pop();
  return segment ?? record.projectName;
}

export function stateFromFailure(error: unknown): ProjectNotesState {
  const message = failureMessage(error);
  if (message.includes('No active AE project')) return 'none';
  if (message.includes('AE connection unavailable')) return 'unavailable';
  if (message.includes('AE project request timed out')) return 'waiting';
  return 'failed';
}

export class ProjectNotes {
  private view: ProjectNotesView = { state: 'loading', draft: '', conflict: false };
  private readonly kept = new Map<string, KeptDraft>();
  private generation = 0;

  constructor(
    private readonly port: ProjectNotesPort,
    private readonly onChange: (view: ProjectNotesView) => void,
  ) {}

  current(): ProjectNotesView {
    return this.view;
  }

  private show(next: Partial<ProjectNotesView>): void {
    this.view = { ...this.view, ...next };
    this.onChange(this.view);
  }

  setDraft(draft: string): void {
    this.show({ draft });
  }

  async load(): Promise<void> {
    const { record, draft } = this.view;
    if (record !== undefined && draft !== record.text) this.kept.set(projectKey(record), { record, draft });
    this.generation += 1;
    const mine = this.generation;
    this.view = { state: 'loading', draft: '', conflict: false };
    this.onChange(this.view);
    try {
      const fresh = projectRecord(await this.port.read());
      if (mine !== this.generation) return;
      const kept = this.kept.get(projectKey(fresh));
      this.show(kept ? { state: 'ready', record: kept.record, draft: kept.draft } : { state: 'ready', record: fresh, draft: fresh.text });
    } catch (error) {
      if (mine === this.generation) this.show({ state: stateFromFailure(error) });
    }
  }

  async save(): Promise<void> {
    const { record, draft, state } = this.view;
    if (record === undefined || state === 'saving' || draft === record.text) return;
    const mine = this.generation;
    const key = projectKey(record);
    this.show({ state: 'saving' });
    try {
      const { projectRoot, projectName, projectPath } = record;
      await this.port.write({ projectRoot, projectName, projectPath, expected: record.text, text: draft });
      const stored = this.kept.get(key);
      if (stored && stored.record.text === record.text && stored.draft === draft) this.kept.delete(key);
      if (mine === this.generation) this.show({ state: 'ready', record: { ...record, text: draft }, conflict: false });
    } catch (error) {
      if (!this.kept.has(key) || mine === this.generation) this.kept.set(key, { record, draft });
      if (mine === this.generation) this.show({ state: stateFromFailure(error), conflict: isConflict(error) });
    }
  }

  // Retry: save again once a record is loaded, else read again.
  retry(): Promise<void> {
    return this.view.record !== undefined ? this.save() : this.load();
  }

  // Drops this project's kept draft and reads the stored notes afresh.
  cancel(): Promise<void> {
    const { record } = this.view;
    if (record !== undefined) this.kept.delete(projectKey(record));
    this.view = { state: this.view.state, draft: '', conflict: false };
    return this.load();
  }
}
