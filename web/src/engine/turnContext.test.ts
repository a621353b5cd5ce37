import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeTransport, removeTransport } from '../testing/fakeTransport';
import { installReferencePort, type ReferenceRead } from './references';
import { answerTurnContext } from './turnContext';

const comp = (id: string, compId: number, extra = {}) => ({ id, kind: 'comp', target: { comp: { id: compId } }, label: `C${compId}`, displayText: `@C${compId}`, ...extra });

function readOf(reference: { id: string; kind: string; target: unknown }, status: ReferenceRead['status']): ReferenceRead {
  return { ref: { id: reference.id, kind: reference.kind, target: reference.target }, ok: status !== 'stale', stale: status === 'stale', status, summary: status, ids: reference.target };
}

afterEach(() => {
  installReferencePort(null);
  removeTransport();
  vi.useRealTimers();
});

describe('turn context answer', () => {
  it('adds unpinned live references, splits re-resolved reads into retries and hands the reads on', async () => {
    const fake = installFakeTransport((cmd) => {
      if (cmd === 'get_kiv_runtime_status') {
        return { runtimeRunning: true, panelConnected: true, aeVersion: '24.1', project: { projectName: 'Intro', isSaved: true, projectPath: '/p/intro.aep' } };
      }
      if (cmd === 'ensure_project_dirs') return { projectRoot: '/p', systemRoot: '/home/.kiv-files' };
      return null;
    });
    const sent = comp('c1', 1);
    const livePinned = comp('live:comp:1', 1);
    const liveNew = comp('live:comp:2', 2);
    let asked: unknown[] = [];
    installReferencePort({
      refreshLiveContext: async () => [livePinned, liveNew],
      resolveReferences: async (refs) => {
        asked = [...refs];
        return [readOf(sent, 'fresh'), readOf(liveNew, 're-resolved')];
      },
    });
    const onReads = vi.fn();
    const answer = await answerTurnContext({ runId: 'r1', references: [sent], attachmentCount: 1, serverRoot: '/srv', onReads });
    expect(asked).toEqual([sent, liveNew]);
    expect(fake.calls.find((call) => call.cmd === 'ensure_project_dirs')?.args).toEqual({ aepPath: '/p/intro.aep' });
    expect(answer.context.split('\n').slice(1, 6)).toEqual([
      'AE: connected, After Effects 24.1',
      'Project: Intro (saved)',
      'Project folder: /p',
      'Kiv folder: /home/.kiv-files',
      'Selection: []',
    ]);
    expect(answer.references).toEqual([
      { id: 'c1', kind: 'comp', target: { comp: { id: 1 } } },
      { id: 'live:comp:2', kind: 'comp', target: { comp: { id: 2 } }, implicit: true },
    ]);
    expect(answer.snapshot.reads.map((read) => read.ref.id)).toEqual(['c1']);
    expect(answer.snapshot.retries).toEqual([{ id: 'live:comp:2', matches: [readOf(liveNew, 're-resolved')] }]);
    expect(answer.activePlan).toBeUndefined();
    expect(onReads.mock.calls[0][0][1]).toMatchObject({ label: 'C2', displayText: '@C2' });
  });

  it('a disconnected panel gives unknown project facts and no project path', async () => {
    const fake = installFakeTransport((cmd) => (cmd === 'get_kiv_runtime_status' ? { runtimeRunning: true, panelConnected: false, project: { projectName: 'X' } } : {}));
    const answer = await answerTurnContext({ runId: 'r1', references: [], attachmentCount: 0, serverRoot: '', plan: { steps: [] } });
    expect(answer.context).toContain('AE: disconnected, After Effects unknown\nProject: unknown (unknown)');
    expect(fake.calls.find((call) => call.cmd === 'ensure_project_dirs')?.args).toEqual({ aepPath: null });
    expect(answer.activePlan).toEqual({ steps: [] });
  });

  it('gives up on a runtime status that takes longer than 10 s', async () => {
    vi.useFakeTimers();
    installFakeTransport((cmd) => (cmd === 'get_kiv_runtime_status' ? new Promise(() => {}) : {}));
    const answer = answerTurnContext({ runId: 'r1', references: [], attachmentCount: 0, serverRoot: '' });
    const settled = expect(answer).rejects.toThrow('AE project status timed out');
    await vi.advanceTimersByTimeAsync(10_000);
    await settled;
  });
});
