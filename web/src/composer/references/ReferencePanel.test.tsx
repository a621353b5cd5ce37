// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { installStorage, memoryStorage } from '../../base/storage';
import { createWorkspaceStore, installWorkspaceStore, type WorkspaceStore } from '../../contracts/workspaceStore';
import { installFakeTransport, removeTransport } from '../../testing/fakeTransport';
import { rememberCaret } from '../editor/rememberedCaret';
import { accountScopeFor, installAccountScope } from '../pageAccount';
import { liveChips } from './LiveContextBar';
import { ReferencePanel } from './ReferencePanel';
import { resetRecentReferences } from './recentReferences';

let store: WorkspaceStore;

beforeEach(() => {
  installStorage(memoryStorage({}));
  installAccountScope(() => accountScopeFor('user-1', 'token'));
  resetRecentReferences();
  rememberCaret(null);
  installFakeTransport((cmd) => (cmd === 'read_recent_references' ? [] : null));
  store = createWorkspaceStore({ writesSettings: false });
  installWorkspaceStore(store);
  store.setState({
    runtimeStatus: { aeConnection: 'connected', label: '' },
    isReferencePanelOpen: true,
    draft: 'fade @',
    referenceTimeComp: { id: 7, name: 'Main', frameRate: 24 },
    referenceSnapshot: {
      projectName: 'Shot',
      activeCompName: 'Main',
      selectedCompName: 'Main',
      status: 'Read',
      source: 'runtime',
      comps: [{ id: 'c7', itemId: 7, name: 'Main' }],
      layers: [
        { id: 'l1', index: 1, name: 'Title', type: 'text' },
        { id: 'l2', index: 2, name: 'BG', type: 'solid' },
      ],
      footage: [],
    },
  });
});
afterEach(() => {
  cleanup();
  removeTransport();
  installAccountScope(null);
  installStorage(undefined);
});

const rows = () => Array.from(document.querySelectorAll('.kiv-reference-row > span:last-child')).map((row) => row.textContent);
const keyOn = (key: string, init: KeyboardEventInit = {}) => fireEvent.keyDown(screen.getByRole('dialog'), { key, ...init });

describe('ReferencePanel', () => {
  it('opens on the selected comp\'s layers and inserts the highlighted one with Arrow Down and Enter', () => {
    render(<ReferencePanel />);
    expect(rows()).toEqual(['[图层] Title', '[图层] BG']);
    keyOn('ArrowDown');
    keyOn('Enter');
    const state = store.getState();
    expect(state.draft).toBe('fade @[Comp](Main)/[Layer](BG)');
    expect(state.selectedReferences[0]).toMatchObject({ compId: 7, layerIndex: 2, target: { comp: { id: 7 }, layer: { index: 2, name: 'BG' } } });
    expect(state.isReferencePanelOpen).toBe(false);
  });

  it('moves between groups with the arrows and Tab, and leaves Tab on the last group to the browser', () => {
    render(<ReferencePanel />);
    keyOn('ArrowRight');
    expect(rows()).toEqual(['[合成] Main']);
    keyOn('Tab');
    keyOn('Tab');
    expect(screen.getByRole('tab', { selected: true }).textContent).toBe('Time');
    expect(keyOn('Tab')).toBe(true);
    expect(screen.getByText('Enter @t 1:12-2:00 or @t 36f, then Space, Tab or Enter to insert.')).toBeTruthy();
  });

  it('reads a typed time as a new time range in the time group', () => {
    render(<ReferencePanel />);
    act(() => {
      fireEvent.change(screen.getByRole('textbox'), { target: { value: 't 1:12-2:00' } });
    });
    expect(screen.getByRole('tab', { selected: true }).textContent).toBe('Time');
    expect(rows()).toEqual(['[时间] 00:01:12:00–00:02:00:00']);
    keyOn('Enter');
    expect(store.getState().selectedReferences[0]).toMatchObject({ kind: 'timeRange', target: { comp: { id: 7 }, range: [72, 120] } });
  });

  it('inserts a recent frame whose image is attached, and needs a comp to bring one in that is not', async () => {
    const frame = (id: string, comp: Record<string, unknown>, image: string) => ({
      id, type: 'comp', kind: 'frame', compName: 'Main', label: 'Main · 00:00:01:12', displayText: `@[Comp](Main)/[Frame](${image.split('/').pop()}@1.5s)`,
      target: { comp, time: 1.5, image },
    });
    const fake = installFakeTransport((cmd) =>
      cmd === 'read_recent_references' ? [frame('frame:a', { id: 7 }, '/store/a/kept.png'), frame('frame:b', { name: 'Main' }, '/store/b/gone.png')] : null);
    store.setState({ attachments: [{ id: 'a', name: 'kept.png', size: 1, type: 'image/png', localPath: '/store/a/kept.png' }] });
    render(<ReferencePanel />);
    fireEvent.click(screen.getByRole('tab', { name: 'Assets' }));
    await waitFor(() => expect(screen.getAllByRole('option')).toHaveLength(2));
    const [kept, gone] = screen.getAllByRole('option');
    fireEvent.click(gone);
    expect(screen.getByRole('alert').textContent).toBe('Open an active composition in AE before referencing time or a frame.');
    expect(store.getState().isReferencePanelOpen).toBe(true);
    fireEvent.click(kept);
    expect(store.getState().draft).toBe('fade @[Comp](Main)/[Frame](kept.png@1.5s)');
    expect(fake.calls.some((call) => call.cmd === 'read_local_image_reference')).toBe(false);
  });

  it('opens before any snapshot was read', () => {
    store.setState({ referenceSnapshot: undefined });
    render(<ReferencePanel />);
    expect(screen.getByText('No matching references')).toBeTruthy();
  });

  it('shows the connection notice while After Effects is not connected', () => {
    store.setState({ runtimeStatus: { aeConnection: 'disconnected', label: '' } });
    render(<ReferencePanel />);
    expect(screen.getByText('Check the AE connection')).toBeTruthy();
  });
});

describe('live chips', () => {
  it('groups more than five live layers into one chip', () => {
    const layers = Array.from({ length: 6 }, (_, index) => ({ id: `live:layer:7:${index + 1}`, kind: 'layer', type: 'layer', layerName: `L${index + 1}` }));
    const chips = liveChips([{ id: 'live:comp:7', kind: 'comp', type: 'comp', compName: 'Main' }, ...layers], (count) => `${count} layers`);
    expect(chips.map((chip) => [chip.name, chip.references.length])).toEqual([
      ['Main', 1],
      ['6 layers', 6],
    ]);
    expect(liveChips(layers.slice(0, 5), String)).toHaveLength(5);
  });
});
