import { afterEach, describe, expect, it } from 'vitest';
import type { ConversationSession } from '../../stores/conversation';
import type { ComposerAttachment } from '../../stores/composerRecords';
import { attachmentIdsToKeep, installInFlightAttachmentIds } from './attachmentKeep';

// Stored lists may hold records without an id: the keeping rule must pass over them.
const loose = (items: object[]) => items as ComposerAttachment[];

function session(id: string, status: string, events: unknown[], queued: unknown[] = []): ConversationSession {
  return {
    id, title: id, events: events as ConversationSession['events'], modelId: 'm', kivAvatar: 'kiv', status, createdAt: '', updatedAt: '', backgroundAgents: [],
    queuedMessages: queued.map((attachments, index) => ({ id: `q${index}`, draft: 'x', attachments: attachments as ComposerAttachment[], selectedReferences: [], selectedSkills: [] })),
  };
}

describe('attachments kept by a cache clearing', () => {
  afterEach(() => installInFlightAttachmentIds(null));

  it('keeps drafts, queues, running conversations, unfinished uploads and in-flight imports, nothing else', () => {
    installInFlightAttachmentIds(() => ['importing']);
    const ids = attachmentIdsToKeep({
      attachments: loose([{ id: 'composer' }, { name: 'no id' }]),
      composerDrafts: { c1: { draft: '', attachments: loose([{ id: 'saved-draft' }]), selectedReferences: [], selectedSkills: [] } },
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
