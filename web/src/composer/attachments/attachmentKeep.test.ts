import { afterEach, describe, expect, it } from 'vitest';
import type { ConversationSession } from '../../stores/conversation';
import { attachmentIdsToKeep, installInFlightAttachmentIds } from './attachmentKeep';

function session(id: string, status: string, events: unknown[], queued: unknown[] = []): ConversationSession {
  return {
    id, title: id, events, modelId: 'm', kivAvatar: 'kiv', status, createdAt: '', updatedAt: '', backgroundAgents: [],
    queuedMessages: queued.map((attachments, index) => ({ id: `q${index}`, draft: 'x', attachments: attachments as unknown[], selectedReferences: [], selectedSkills: [] })),
  };
}

describe('attachments kept by a cache clearing', () => {
  afterEach(() => installInFlightAttachmentIds(null));

  it('keeps drafts, queues, running conversations, unfinished uploads and in-flight imports, nothing else', () => {
    installInFlightAttachmentIds(() => ['importing']);
    const ids = attachmentIdsToKeep({
      attachments: [{ id: 'composer' }, { name: 'no id' }],
      composerDrafts: { c1: { draft: '', attachments: [{ id: 'saved-draft' }], selectedReferences: [], selectedSkills: [] } },
      isRunning: true,
      activeSessionId: 'active',
      sessions: [
        session('idle', 'idle', [{ attachments: [{ id: 'sent-done', uploadStatus: 'uploaded' }, { id: 'sent-pending', uploadStatus: 'pending' }] }], [[{ id: 'queued' }]]),
        session('running', 'running', [{ message: { attachments: [{ id: 'running-msg', uploadStatus: 'uploaded' }] } }]),
        session('active', 'idle', [{ attachments: [{ id: 'active-run', uploadStatus: 'uploaded' }] }]),
        session('other', 'completed', [{ attachments: [{ id: 'old', uploadStatus: 'uploaded' }, { id: 'uploading', uploadStatus: 'uploading' }] }]),
      ],
    });
    expect(ids).toEqual(['active-run', 'composer', 'importing', 'queued', 'running-msg', 'saved-draft', 'sent-pending', 'uploading']);
  });
});
