// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render } from '@testing-library/react';

const commands = vi.hoisted(() => ({ calls: [] as [string, Record<string, unknown>][], described: [] as Record<string, unknown>[] }));
vi.mock('../bridge/bridge', async (original) => ({
  ...(await original<typeof import('../bridge/bridge')>()),
  hasDesktopHost: () => true,
  callCommand: async (name: string, args: Record<string, unknown>) => {
    commands.calls.push([name, args]);
    if (name === 'describe_local_files') return commands.described.filter((entry) => (args.paths as string[]).includes(entry.path as string));
    if (name === 'read_local_delivery_expression') return 'wiggle(2, 30)';
    return null;
  },
}));
vi.mock('./ImageThumbnail', () => ({ ImageThumbnail: () => null }));

const { DeliveredFilesCard } = await import('./DeliveredFilesCard');
const { installThreadHandlers } = await import('./threadHandlers');
const { descriptionGroups } = await import('./deliveredFileRules');
const { deliveredFiles } = await import('./deliveredFiles');
const { toolCall } = await import('../testing/toolCalls');

afterEach(() => {
  cleanup();
  commands.calls.length = 0;
});

const file = (path: string, kind: string, extra: Record<string, unknown> = {}) => ({ path, exists: true, kind, size: 2048, ...extra });
const show = async (paths: string[]) => {
  const view = render(<DeliveredFilesCard files={paths.map((path) => ({ path, projectDirectory: '/proj' }))} sessionId="s" />).container;
  await act(async () => {});
  return view;
};

describe('delivered files', () => {
  it('shows one row for one file delivered twice with differently cased drive letters', () => {
    const delivery = (path: string) => toolCall('deliver_files', {}, { result: { output: { ok: true, projectDirectory: 'C:/p', files: [{ path }] } } });
    expect(deliveredFiles([delivery('C:\\out\\a.jsx'), delivery('c:/out/a.jsx')])).toEqual([{ path: 'C:\\out\\a.jsx', projectDirectory: 'C:/p' }]);
  });

  it('describes each project folder once', () => {
    const groups = descriptionGroups([{ path: '/a' }, { path: '/b', projectDirectory: '/p2' }, { path: '/c' }], '/p1');
    expect([...groups]).toEqual([['/p1', ['/a', '/c']], ['/p2', ['/b']]]);
  });

  it('a card of several shows the count, reveal icons only, the missing file and the unavailable one', async () => {
    commands.described = [file('/o/run.jsx', 'script'), file('/o/x.txt', 'expression'), { path: '/o/gone.png', exists: false, kind: 'image' }];
    const view = await show(['/o/run.jsx', '/o/x.txt', '/o/gone.png', '/o/unknown.bin']);
    expect(view.querySelector('.kiv-delivered-header')?.textContent).toContain('Delivered 4 files');
    expect(view.querySelectorAll('[data-kiv-action]')).toHaveLength(0);
    expect(view.querySelectorAll('.kiv-icon-button')).toHaveLength(2);
    expect(view.querySelector('[data-kiv-file="/o/gone.png"]')?.textContent).toContain('File not found.');
    expect(view.querySelector('[data-kiv-file="/o/unknown.bin"]')?.textContent).toContain('File information is unavailable.');
  });

  it('a lone script runs in After Effects with its path quoted; a lone expression copies, adds to the Dock, has no reveal', async () => {
    const onRunPrompt = vi.fn(async () => {});
    installThreadHandlers({ onRunPrompt });
    commands.described = [file('/o/my "run".jsx', 'script'), file('/o/wiggle.txt', 'expression')];
    let view = await show(['/o/my "run".jsx']);
    await act(async () => void fireEvent.click(view.querySelector('[data-kiv-action="runInAe"]') as Element));
    expect(onRunPrompt).toHaveBeenCalledWith('Execute this script file in After Effects: "/o/my \\"run\\".jsx".');
    cleanup();
    view = await show(['/o/wiggle.txt']);
    expect([...view.querySelectorAll('[data-kiv-action]')].map((button) => button.getAttribute('data-kiv-action'))).toEqual(['copyExpression', 'addToDock']);
  });

  it('an existing skill asks before replacing; cancelling leaves it not installed', async () => {
    commands.described = [file('/o/skills/title-kit', 'skill', { destinationExists: true, summary: 'Titles' })];
    const view = await show(['/o/skills/title-kit']);
    await act(async () => void fireEvent.click(view.querySelector('.kiv-button-primary') as Element));
    expect(view.querySelector('[role="alertdialog"]')?.textContent).toContain('Replace the installed “title-kit” Skill?');
    fireEvent.click([...view.querySelectorAll('[role="alertdialog"] button')].find((button) => button.textContent === 'Cancel') as Element);
    expect(commands.calls.some(([name]) => name === 'install_local_skill')).toBe(false);
    expect(view.textContent).toContain('Add to Kiv Skills');
    await act(async () => void fireEvent.click(view.querySelector('.kiv-button-primary') as Element));
    await act(async () => void fireEvent.click(view.querySelector('[role="alertdialog"] .kiv-button-primary') as Element));
    expect(commands.calls.filter(([name]) => name === 'install_local_skill')).toEqual([['install_local_skill', { sourceDir: '/o/skills/title-kit', aeProjectDirectory: '/proj' }]]);
    expect(view.textContent).toContain('Added · Available in new sessions');
  });
});
