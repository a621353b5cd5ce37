import { afterEach, describe, expect, it } from 'vitest';
import { newConversation } from '../stores/conversation';
import { resetWorkspaceHooks, workspaceHooks } from '../contracts/workspaceHooks';
import { installConversationEngine } from './conversationEngineSetup';
import { installRasterPort, NOT_IMPLEMENTED_RASTERIZE, rasterPort } from './enginePorts';

afterEach(() => {
  resetWorkspaceHooks();
  installRasterPort(null);
});

describe('installConversationEngine', () => {
  it('fills the workspace hooks and the raster seam', async () => {
    await expect(rasterPort().rasterizeReferenceSvg(new Uint8Array())).rejects.toThrow(NOT_IMPLEMENTED_RASTERIZE);
    expect(workspaceHooks().serverEventsToConversationEvents({ events: [{ type: 'response.in_progress' }] })).toEqual([]);
    installConversationEngine();
    expect(workspaceHooks().serverEventsToConversationEvents({ events: [{ type: 'response.in_progress' }] })).toEqual([
      expect.objectContaining({ type: 'agent.thinking', phase: 'generating' }),
    ]);
    const conversation = {
      ...newConversation('kiv-lite', []),
      events: [{ type: 'conversation.message', role: 'user', text: 'Hi', createdAt: '2026-03-01T12:00:00.000Z' } as const],
    };
    expect(workspaceHooks().turnStateOf(conversation)).toMatchObject({ messages: [{ text: 'Hi' }] });
    await expect(rasterPort().rasterizeReferenceSvg(new TextEncoder().encode('<!DOCTYPE svg><svg/>'))).rejects.toThrow(
      'Reference SVG must be standalone and static, without scripts or external resources.',
    );
  });
});
