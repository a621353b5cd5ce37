// Installs the conversation engine's pieces into the seams other areas of the page call
// through: the workspace's turn state and stored-response translation, and the reference
// SVG drawing the harness asks the page for.
import type { ConversationSession } from '../stores/conversation';
import { isObject, type JsonObject } from '../stores/values';
import { installWorkspaceHooks } from '../contracts/workspaceHooks';
import { installRasterPort } from './enginePorts';
import { rasterizeReferenceSvg } from './svgRaster';
import { buildTurnState } from './turnState';
import { serverEventsToConversationEvents } from './wireEvents';

// The events of one stored server response: its `events` list, or the list itself.
function responseEvents(response: JsonObject | unknown[]): unknown[] {
  if (Array.isArray(response)) return response;
  return isObject(response) && Array.isArray(response.events) ? response.events : [];
}

export function installConversationEngine(): void {
  installRasterPort({ rasterizeReferenceSvg });
  installWorkspaceHooks({
    turnStateOf: (conversation: ConversationSession) =>
      buildTurnState(conversation.events),
    serverEventsToConversationEvents: (response) => serverEventsToConversationEvents(responseEvents(response)),
  });
}
