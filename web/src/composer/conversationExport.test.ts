import { describe, expect, it } from 'vitest';
import type { ConversationSession } from '../stores/conversation';
import { BRIEF_BYTE_LIMIT, conversationExportMarkdown, cutToUtf8Bytes } from './conversationExport';

const T = '2026-01-01T00:00:00.000Z';

function conversation(events: unknown[], fields: Partial<ConversationSession> = {}): ConversationSession {
  return {
    id: 'conv-1', title: 'Logo intro', events, modelId: 'kiv-lite', kivAvatar: 'kiv', status: 'done',
    createdAt: T, updatedAt: '2026-01-01T00:00:05.000Z', backgroundAgents: [], queuedMessages: [], ...fields,
  } as ConversationSession;
}

const HEADER = [
  '# Logo intro', '', '- Session ID: conv-1', '- Server Conversation ID: local-only', '- Server Response ID: none',
  '- Server Run ID: none', '- Status: done', `- Created: ${T}`, '- Updated: 2026-01-01T00:00:05.000Z', '', '---', '',
];

describe('conversation export', () => {
  it('writes every kind of event', () => {
    const events = [
      { type: 'conversation.message', role: 'user', text: ' Make a logo intro ', attachments: [{ name: 'ref.png', type: 'image/png', serverAttachmentId: 'att-1' }, { name: 'notes' }] },
      { type: 'conversation.message.delta', messageId: 'm1', delta: 'Work' },
      { type: 'conversation.message.delta', messageId: 'm1', delta: 'ing…' },
      { type: 'agent.thinking', label: 'Planning' },
      { type: 'conversation.message.delta', delta: 'partial ' },
      { type: 'conversation.message', role: 'assistant', text: '', messageId: 'x' },
      { type: 'task.understanding', status: 'ready', title: 'Goal', items: [{ label: 'Comp', value: 'Main' }] },
      { type: 'plan.updated', title: 'Plan', steps: [{ label: 'Read', status: 'done' }, { label: 'Edit', status: 'todo' }] },
      { type: 'user_input.requested', request: { title: 'Which font?', questions: ['Serif or sans?'] } },
      { type: 'tool.started', call: { id: 'c1', name: 'mcp__kiv-runtime__ae_create_text_layer', target: 'runtime', arguments: { text: 'Hi', apiKey: 'k-123' } } },
      { type: 'tool.completed', callId: 'c1', result: { summary: 'Created', details: ['Layer 1'], output: { token: 't' } } },
      { type: 'tool.failed', callId: 'c2', error: { title: 'Failed', message: 'No comp', hint: 'Open a comp', code: 'NO_ACTIVE_COMP' } },
      { type: 'task.completed', result: { title: 'Done', summary: 'All set', affectedItems: ['Title'], followUps: ['Add glow?'] } },
      { type: 'task.failed', error: { title: 'Stopped', message: 'Cancelled', details: ['by you'] } },
    ];
    const expected = [
      ...HEADER,
      '## User', '', 'Make a logo intro', '', 'Attachments:', '- ref.png (image/png, server: att-1)', '- notes (file)', '',
      '## Agent', '', 'Working…', '',
      '## Agent Thinking', '', 'Planning', '',
      '## Agent', '', 'partial', '',
      '## Agent', '', '(empty message)', '',
      '## Agent Understanding', '', 'Status: ready', '', '### Goal', '', '- Comp: Main', '',
      '## Agent Plan', '', '### Plan', '', '- [done] Read', '- [todo] Edit', '',
      '## Agent Requested User Input', '', '### Which font?', '', '- Serif or sans?', '',
      '## Agent Tool Call', '', '- Tool: Create Text Layer', '- Tool Name: mcp__kiv-runtime__ae_create_text_layer', '- Call ID: c1', 'Target: runtime', '',
      'Call details:', '```json', JSON.stringify({ id: 'c1', name: 'mcp__kiv-runtime__ae_create_text_layer', target: 'runtime', arguments: { text: 'Hi', apiKey: '••••' } }, null, 2), '```', '',
      '## Tool Result', '', '- Call ID: c1', '- Summary: Created', '', 'Details:', '- Layer 1', '', 'Result details:', '```json',
      JSON.stringify({ summary: 'Created', details: ['Layer 1'], output: { token: '••••' } }, null, 2), '```', '',
      '## Tool Failed', '', '- Call ID: c2', '- Title: Failed', '- Message: No comp', 'Recovery: Open a comp', '', 'Error details:', '```json',
      JSON.stringify({ title: 'Failed', message: 'No comp', hint: 'Open a comp', code: 'NO_ACTIVE_COMP' }, null, 2), '```', '',
      '## Agent Task Completed', '', '### Done', '', 'All set', '', 'Affected items:', '- Title', '', 'Suggested next questions:', '- Add glow?', '',
      '## Agent Task Failed', '', '### Stopped', '', 'Cancelled', '', 'Details:', '- by you',
    ].join('\n') + '\n';
    expect(conversationExportMarkdown(conversation(events), 'en')).toBe(expected);
  });

  it('replaces the streamed text with the assistant message of the same id and collapses line-break runs', () => {
    const events = [
      { type: 'conversation.message.delta', messageId: 'm1', delta: 'draft' },
      { type: 'conversation.message', role: 'assistant', messageId: 'm1', text: 'Final\n\n\n\n\n\nanswer' },
    ];
    expect(conversationExportMarkdown(conversation(events), 'en')).toBe([...HEADER, '## Agent', '', 'Final\n\n\nanswer'].join('\n') + '\n');
  });

  it('writes each subagent once with its masked steps and a brief cut within 2,048 bytes', () => {
    const brief = '剪'.repeat(1000);
    const agent = {
      id: 'a1', agentType: 'kiv:editor', displayName: 'Ada', status: 'completed', startedAt: T, completedAt: '2026-01-01T00:00:02.500Z', brief,
      summary: 'Edited.', steps: [
        { id: 's1', toolName: 'set_property', status: 'completed', arguments: { password: 'p' }, output: { ok: true } },
        { id: 's2', toolName: 'get_comp', status: 'resumed', arguments: { comp: 'Main' } },
      ],
    };
    const text = conversationExportMarkdown(conversation([
      { type: 'subagent.started', subagent: { ...agent, status: 'running' } },
      { type: 'subagent.completed', subagent: agent },
    ]), 'en');
    expect(text.match(/## Subagent/g)).toHaveLength(1);
    expect(text).toContain('## Subagent Ada (kiv:editor)\n\n- Status: completed\n- Duration: 2500 ms\n\nTask:\n');
    expect(text).toContain('### Agent Tool Call\n\n- Tool: Set Property\n- Tool Name: set_property\n- Call ID: s1');
    expect(text).toContain('"password": "••••"');
    expect(text).toContain('### Resumed\n\n```json');
    expect(text).toContain('### Final report\n\nEdited.');
    const written = text.split('Task:\n')[1].split('\n')[0];
    expect(written.endsWith('…(truncated)')).toBe(true);
    expect(new TextEncoder().encode(written).length).toBeLessThanOrEqual(BRIEF_BYTE_LIMIT);
    expect(written.replace('…(truncated)', '')).toBe('剪'.repeat(678));
  });

  it('keeps a short brief whole', () => {
    expect(cutToUtf8Bytes('short')).toBe('short');
    expect(cutToUtf8Bytes('a'.repeat(2048))).toBe('a'.repeat(2048));
  });
});
