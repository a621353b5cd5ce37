// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { installStorage, memoryStorage } from '../../base/storage';
import { createWorkspaceStore, installWorkspaceStore } from '../../contracts/workspaceStore';
import { installFakeTransport, removeTransport } from '../../testing/fakeTransport';
import { layer } from '../../testing/layerReference';
import { PropertyPicker } from './PropertyPicker';

afterEach(() => {
  cleanup();
  removeTransport();
  installStorage(undefined);
});

describe('PropertyPicker', () => {
  it('picks a searched property into the draft in place of the layer', async () => {
    installStorage(memoryStorage({}));
    installFakeTransport((cmd) =>
      cmd === 'execute_mcp_agent_tool'
        ? { ok: true, data: { compId: 7, layerId: 102, properties: [{ name: 'Transform', matchName: 'ADBE Transform Group', type: 'group', children: [{ name: 'Opacity', matchName: 'ADBE Opacity', propertyIndex: 11 }] }] } }
        : [],
    );
    const store = createWorkspaceStore({ writesSettings: false });
    installWorkspaceStore(store);
    store.setState({ draft: `fade ${layer.displayText}`, selectedReferences: [layer] });
    const chip = document.body.appendChild(document.createElement('span'));
    const onClose = vi.fn();
    render(<PropertyPicker reference={layer} chip={chip} onClose={onClose} />);
    await screen.findByText('Transform');
    expect(screen.getByText('1 groups, 1 properties')).toBeTruthy();
    fireEvent.change(screen.getByLabelText('Search properties'), { target: { value: 'opac' } });
    fireEvent.click(screen.getByText('Opacity'));
    expect(store.getState().draft).toBe('fade @[Comp](Main)/[Layer](BG)/[Property](Transform > Opacity)');
    expect(store.getState().selectedReferences[0]).toMatchObject({ id: layer.id, kind: 'property', target: { layer: { id: 102 } } });
    expect(onClose).toHaveBeenCalled();
  });
});
