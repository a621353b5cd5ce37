import { afterEach, describe, expect, it, vi } from 'vitest';
import type { CommandArgs } from '../../bridge/transport';
import { installFakeTransport, removeTransport } from '../../testing/fakeTransport';
import { resolveReferences } from './resolveReferences';

afterEach(() => {
  removeTransport();
  vi.useRealTimers();
});

const layer = {
  id: 'layer:Main:2:BG:x',
  type: 'layer',
  kind: 'layer',
  compName: 'Main',
  layerName: 'BG',
  target: { comp: { id: 7 }, layer: { id: 11 } },
};
const comp = { id: 'comp:Main:x', type: 'comp', compName: 'Main', compId: 7 };

type Tool = (args: Record<string, unknown>) => unknown;

// Answers runtime reads by tool name, as the core's commands hand them back.
function runtime(tools: Record<string, Tool>) {
  return installFakeTransport((cmd: string, args: CommandArgs) => {
    const request = args.request as { toolName: string; arguments: Record<string, unknown> };
    const tool = tools[request.toolName];
    if (!tool) throw new Error(`unexpected ${cmd} ${request.toolName}`);
    return tool(request.arguments);
  });
}

const ok = (data: unknown) => ({ ok: true, data });
const echo = (overrides: Record<string, unknown> = {}) => (args: Record<string, unknown>) =>
  ok({ references: (args.refs as { id: string; kind: string; target: unknown }[]).map((ref) => ({ ref, ok: true, summary: `read ${ref.id}`, ids: ref.target, ...overrides })) });

describe('resolveReferences', () => {
  it('reads fresh values in input order and normalises records without a kind', async () => {
    vi.useFakeTimers();
    const fake = runtime({ kiv_reference_resolve: echo() });
    const reads = await resolveReferences([layer, comp], '/srv', 'run-1');
    expect(reads.map((read) => [read.ref.kind, read.status, read.summary])).toEqual([
      ['layer', 'fresh', `read ${layer.id}`],
      ['comp', 'fresh', `read ${comp.id}`],
    ]);
    expect(reads[1].ref.target).toEqual({ comp: { id: 7 } });
    expect(fake.calls[0]).toMatchObject({ cmd: 'ae_reference_resolve', args: { request: { serverRoot: '/srv', localRunId: 'run-1', timeoutSeconds: 2 } } });
  });

  it.each([
    ['a tool error', () => ({ ok: false, error: { code: 'AE_BUSY', message: 'busy' } }), 'REFERENCE_READ_UNAVAILABLE: AE_BUSY: busy'],
    ['a tool error without a code', () => ({ ok: false, error: { message: 'nope' } }), 'REFERENCE_READ_UNAVAILABLE: REFERENCE_READ_FAILED: nope'],
    ['a call that throws', () => { throw new Error('pipe closed'); }, 'REFERENCE_READ_UNAVAILABLE: REFERENCE_READ_FAILED: Runtime call failed'],
    ['an entry for another reference', () => ok({ references: [{ ref: { id: 'other', kind: 'layer' }, ok: true, summary: '', ids: {} }] }), 'REFERENCE_READ_UNAVAILABLE: INVALID_REFERENCE_RESULT: missing or malformed reference read'],
  ])('turns %s into a stale entry with its cause', async (_name, answer, summary) => {
    runtime({ kiv_reference_resolve: answer });
    const [read] = await resolveReferences([layer], '', 'run');
    expect(read).toMatchObject({ ok: false, stale: true, status: 'stale', summary, ids: layer.target });
  });

  it('re-resolves a stale layer by name and replaces its selectors', async () => {
    const fake = runtime({
      kiv_reference_resolve: (args) => {
        const [ref] = args.refs as { target: { layer: { id: number } } }[];
        return ref.target.layer.id === 11 ? echo({ ok: false, stale: true, summary: 'gone' })(args) : echo()(args);
      },
      find_layer: () => ok({ matches: [{ layerId: 12, compId: 8 }] }),
    });
    const [read] = await resolveReferences([layer], '', 'run');
    expect(read).toMatchObject({ ok: true, stale: false, status: 're-resolved', ids: { comp: { id: 8 }, layer: { id: 12 } } });
    expect(fake.calls[1].args.request).toMatchObject({ toolName: 'find_layer', arguments: { target: { comp: { id: 7 } }, name: 'BG', matchMode: 'exact' } });
  });

  it('keeps a stale read whose retry finds two layers, with the first summary', async () => {
    runtime({
      kiv_reference_resolve: echo({ ok: false, stale: true, summary: 'layer 11\nmissing' }),
      find_layer: () => ok({ matches: [{ layerId: 12, compId: 7 }, { layerId: 13, compId: 7 }], ambiguous: true }),
    });
    const [read] = await resolveReferences([layer], '', 'run');
    expect(read.status).toBe('stale');
    expect(read.summary).toMatch(/; layer 11 missing$/);
  });

  it('gives up at the 2,000 ms budget with the timeout cause', async () => {
    vi.useFakeTimers();
    runtime({ kiv_reference_resolve: () => new Promise(() => {}) });
    const resolving = resolveReferences([layer, comp], '', 'run');
    await vi.advanceTimersByTimeAsync(1999);
    let settled = false;
    void resolving.then(() => (settled = true));
    await Promise.resolve();
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    const reads = await resolving;
    expect(reads.map((read) => read.summary)).toEqual([
      'REFERENCE_READ_UNAVAILABLE: REFERENCE_RESOLVE_TIMEOUT: reference context exceeded 2000ms',
      'REFERENCE_READ_UNAVAILABLE: REFERENCE_RESOLVE_TIMEOUT: reference context exceeded 2000ms',
    ]);
  });

  it('reads in chunks of 100 and starts no read after the budget', async () => {
    vi.useFakeTimers();
    const fake = runtime({ kiv_reference_resolve: (args) => new Promise((resolve) => setTimeout(() => resolve(echo()(args)), 1500)) });
    const many = Array.from({ length: 150 }, (_, index) => ({ ...comp, id: `comp:${index}` }));
    const resolving = resolveReferences(many, '', 'run');
    await vi.advanceTimersByTimeAsync(3000);
    const reads = await resolving;
    expect(fake.calls.map((call) => (call.args.request as { arguments: { refs: unknown[] } }).arguments.refs.length)).toEqual([100, 50]);
    expect(reads.filter((read) => read.status === 'fresh')).toHaveLength(100);
    expect(reads[149].summary).toContain('REFERENCE_RESOLVE_TIMEOUT');
  });
});
