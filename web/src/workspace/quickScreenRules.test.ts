import { describe, expect, it } from 'vitest';
import type { TurnState } from '../engine/conversationEvents';
import { quickResultText } from './quickScreenRules';

describe('quickResultText', () => {
  const t = (key: string, params?: Record<string, string | number>) => `${key}${params ? JSON.stringify(params) : ''}`;
  const tool = (status: string, name: string, extra: object = {}) => ({ call: { id: name, name, displayName: '', startedAt: '' }, status, ...extra });
  const answer = (text: string) => ({ type: 'conversation.message', role: 'assistant', text, createdAt: '', id: text });
  it.each<[string, Partial<TurnState>, string | undefined]>([
    ['streaming wins', { streamingAssistantMessage: { text: ' partial ' } as never, messages: [answer('older')] as never }, 'partial'],
    ['blank streaming falls through', { streamingAssistantMessage: { text: '  ' } as never, messages: [answer('done it'), answer(' ')] as never }, 'done it'],
    ['failure', { taskFailure: { message: 'AE closed' } as never, taskResult: { summary: 'sum' } as never }, 'AE closed'],
    ['summary', { taskResult: { summary: 'Renamed 3 layers' } as never }, 'Renamed 3 layers'],
    ['running tool', { tools: [tool('completed', 'a'), tool('running', 'ae_run')] as never }, 'quickKiv.runningTool{"name":"ae_run"}'],
    ['completed tool summary', { tools: [tool('completed', 'a', { result: { summary: 'Moved' } })] as never }, 'Moved'],
    ['completed tool name', { tools: [tool('completed', 'ae_move')] as never }, 'quickKiv.completedTool{"name":"ae_move"}'],
    ['thinking', { thinkingLabel: 'Thinking' }, 'Thinking'],
    ['nothing', {}, undefined],
  ])('%s', (_name, turn, text) => {
    expect(quickResultText(turn, t)).toBe(text);
  });
});
