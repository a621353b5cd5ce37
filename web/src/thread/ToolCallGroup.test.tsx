// @vitest-environment jsdom
import { memo, Profiler, type ProfilerOnRenderCallback } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render } from '@testing-library/react';
import { sameGroupProps, ToolCallGroup, ToolCallGroupView, type ToolCallGroupProps } from './ToolCallGroup';
import type { ToolCallRecord } from './toolCallRecord';
import { toolCall } from '../testing/toolCalls';
import { workspaceStore } from '../contracts/workspaceStore';

afterEach(() => {
  cleanup();
  workspaceStore().getState().updateSettings({ developerMode: false });
});

const done = (id: string): ToolCallRecord => toolCall('set_property', { layerName: `Layer ${id}` }, { id, result: { summary: 'ok', durationMs: 120 } });

describe('tool-call groups', () => {
  it('redraws only the group with a running call when the clock ticks', () => {
    const groups = Array.from({ length: 40 }, (_, index) => [done(`g${index}`)]);
    const running: ToolCallRecord[] = [{ ...done('live'), status: 'running', result: undefined }];
    const renders = new Map<string, number>();
    const onRender: ProfilerOnRenderCallback = (id) => renders.set(id, (renders.get(id) ?? 0) + 1);
    // The group's own comparison decides whether the profiled group renders again.
    const Profiled = memo(
      ({ id, ...props }: ToolCallGroupProps & { id: string }) => (
        <Profiler id={id} onRender={onRender}>
          <ToolCallGroupView {...props} />
        </Profiler>
      ),
      (before, after) => before.id === after.id && sameGroupProps(before, after),
    );
    const thread = (now: number) => (
      <>
        {groups.map((calls, index) => (
          <Profiled key={index} id={`done-${index}`} calls={calls} now={now} turnRunning={false} />
        ))}
        <Profiled id="running" calls={running} now={now} turnRunning={false} />
      </>
    );
    const view = render(thread(1000));
    renders.clear();
    view.rerender(thread(2000));
    expect([...renders.entries()].filter(([, count]) => count > 0).map(([id]) => id)).toEqual(['running']);
  });

  it('shows a batch with rows by status and skipped rows, then its details row', () => {
    const ops = Array.from({ length: 5 }, (_, index) => ({ tool: 'set_property', args: { name: `L${index}` } }));
    const batch = toolCall('batch_ops', { ops }, {
      status: 'failed',
      error: { code: 'LAYER_LOCKED', output: { ops: [{ ok: true }, { ok: true }, { ok: false, error: { code: 'LAYER_LOCKED' } }] } },
    });
    const view = render(<ToolCallGroup calls={[batch]} now={0} turnRunning={false} />).container;
    expect([...view.querySelectorAll('.kiv-batch-row')].map((row) => row.getAttribute('data-kiv-status'))).toEqual([
      'completed', 'completed', 'failed', 'skipped', 'skipped',
    ]);
    expect(view.querySelectorAll('.kiv-batch-skipped')[0].textContent).toBe('Skipped');
    expect(view.querySelector('.kiv-tool-group-title')?.textContent).toBe('The tool reported an error.');
  });

  it('keeps secrets out of the details panel, developer mode included', () => {
    workspaceStore().getState().updateSettings({ developerMode: true });
    const call = toolCall('set_property', { apiKey: 'k-123', authorization: 'Bearer abc', nested: { sessionToken: 'tok-9' } }, {
      status: 'failed',
      error: { code: 'X', message: 'failed', output: { client_secret: 's-1' } },
    });
    const view = render(<ToolCallGroup calls={[call]} now={0} turnRunning={false} />).container;
    fireEvent.click(view.querySelector('.kiv-tool-row-head') as Element);
    expect(view.querySelector('.kiv-tool-details')).not.toBeNull();
    for (const secret of ['k-123', 'Bearer abc', 'tok-9', 's-1']) expect(view.textContent).not.toContain(secret);
  });

  it('shows a command with exit code 2 as failed under its own title', () => {
    const call = toolCall('Bash', { command: 'make test' }, { result: { output: { exitCode: 2 } } });
    const view = render(<ToolCallGroup calls={[call]} now={0} turnRunning={false} />).container;
    expect(view.querySelector('.kiv-tool-row')?.getAttribute('data-kiv-status')).toBe('failed');
    expect(view.querySelector('.kiv-tool-label')?.textContent).toBe('Run Command');
    expect(view.querySelector('.kiv-tool-group-title')?.textContent).toBe('The tool reported an error.');
  });
});
