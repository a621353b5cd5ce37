import { describe, expect, it } from 'vitest';
import { projectDisplayName, ProjectNotes, projectRecord, stateFromFailure, type ProjectNotesPort } from './projectNotes';

interface StoredProject {
  projectRoot: string;
  projectName: string;
  projectPath: string;
  text: string;
}

// A bridge double holding one text per project, with the open project switchable; writes
// refuse a stale `expected` the way the core does.
function fakeBridge(projects: StoredProject[]) {
  let open = 0;
  let failWith: Error | undefined;
  const port: ProjectNotesPort = {
    read: async () => ({ ...projects[open] }),
    write: async (args) => {
      if (failWith) throw failWith;
      const project = projects.find((item) => item.projectPath === args.projectPath);
      if (!project) throw new Error('No active AE project');
      if (project.text !== args.expected) throw new Error('Project notes changed; reload before saving');
      project.text = args.text;
      return { ...project };
    },
  };
  return { port, switchTo: (index: number) => void (open = index), failNext: (error?: Error) => void (failWith = error) };
}

const projects = () => [
  { projectRoot: '/p', projectName: 'One', projectPath: '/p/one.aep', text: 'first notes' },
  { projectRoot: '/p', projectName: 'Two', projectPath: '/p/two.aep', text: 'second notes' },
];

describe('project notes', () => {
  it('keeps an unsaved draft across a project switch and shows it again on return', async () => {
    const bridge = fakeBridge(projects());
    const notes = new ProjectNotes(bridge.port, () => undefined);
    await notes.load();
    notes.setDraft('first notes, edited');
    bridge.switchTo(1);
    await notes.load();
    expect(notes.current()).toMatchObject({ state: 'ready', draft: 'second notes' });
    bridge.switchTo(0);
    await notes.load();
    expect(notes.current()).toMatchObject({ state: 'ready', draft: 'first notes, edited', record: { text: 'first notes' } });
  });

  it('a stale save keeps the draft with the conflict flag; cancel forgets it and reloads', async () => {
    const stored = projects();
    const bridge = fakeBridge(stored);
    const notes = new ProjectNotes(bridge.port, () => undefined);
    await notes.load();
    stored[0].text = 'written elsewhere';
    notes.setDraft('my draft');
    await notes.save();
    expect(notes.current()).toMatchObject({ state: 'failed', conflict: true, draft: 'my draft' });
    expect(stored[0].text).toBe('written elsewhere');
    await notes.load();
    expect(notes.current()).toMatchObject({ draft: 'my draft' });
    await notes.cancel();
    expect(notes.current()).toMatchObject({ state: 'ready', conflict: false, draft: 'written elsewhere' });
  });

  it('a successful save becomes the loaded text and forgets the kept draft', async () => {
    const stored = projects();
    const bridge = fakeBridge(stored);
    const notes = new ProjectNotes(bridge.port, () => undefined);
    await notes.load();
    notes.setDraft('saved draft');
    bridge.failNext(new Error('AE connection unavailable'));
    await notes.save();
    expect(notes.current()).toMatchObject({ state: 'unavailable', conflict: false });
    bridge.failNext(undefined);
    await notes.retry();
    expect(notes.current()).toMatchObject({ state: 'ready', record: { text: 'saved draft' } });
    expect(stored[0].text).toBe('saved draft');
    bridge.switchTo(1);
    await notes.load();
    bridge.switchTo(0);
    await notes.load();
    expect(notes.current().draft).toBe('saved draft');
  });

  it('drops a read answered after a newer load started', async () => {
    let release: (value: unknown) => void = () => undefined;
    const reads = [new Promise((resolve) => (release = resolve)), Promise.resolve({ ...projects()[1] })];
    const notes = new ProjectNotes({ read: () => reads.shift()!, write: async () => undefined }, () => undefined);
    const first = notes.load();
    await notes.load();
    release({ ...projects()[0] });
    await first;
    expect(notes.current().record?.projectName).toBe('Two');
  });

  it.each([
    ['No active AE project is open', 'none'],
    ['AE connection unavailable', 'unavailable'],
    ['AE project request timed out after 5 s', 'waiting'],
    ['disk full', 'failed'],
  ])('failure "%s" → %s', (message, state) => {
    expect(stateFromFailure(new Error(message))).toBe(state);
  });

  it.each([
    [{ projectPath: 'C:\\work\\shot.aep', projectName: 'x' }, 'shot.aep'],
    [{ projectPath: '/a/b/', projectName: 'x' }, 'b'],
    [{ projectPath: '', projectName: 'Named' }, 'Named'],
  ])('shown name %#', (value, name) => {
    expect(projectDisplayName(projectRecord(value))).toBe(name);
  });
});
