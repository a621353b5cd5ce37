// What the Quick window's screen derives from the shown turn: the one line of result text
// it shows.
import type { TurnState } from '../engine/conversationEvents';

type Translate = (key: string, params?: Record<string, string | number>) => string;

function nonBlank(text: string | undefined): string | undefined {
  const trimmed = text?.trim();
  return trimmed ? trimmed : undefined;
}

// The first that exists: the streaming answer, the last answer, the failure, the result's
// summary, the last running tool, the last completed tool, the thinking label.
export function quickResultText(turn: Partial<TurnState>, t: Translate): string | undefined {
  const streaming = nonBlank(turn.streamingAssistantMessage?.text);
  if (streaming) return streaming;
  const answer = [...(turn.messages ?? [])].reverse().find((message) => message.role === 'assistant' && nonBlank(message.text));
  if (answer) return answer.text;
  if (turn.taskFailure?.message) return turn.taskFailure.message;
  if (turn.taskResult?.summary) return turn.taskResult.summary;
  const tools = [...(turn.tools ?? [])].reverse();
  const running = tools.find((tool) => tool.status === 'running');
  if (running) return t('quickKiv.runningTool', { name: running.call.displayName || running.call.name });
  const completed = tools.find((tool) => tool.status === 'completed');
  if (completed) return nonBlank(completed.result?.summary) ?? t('quickKiv.completedTool', { name: completed.call.displayName || completed.call.name });
  return nonBlank(turn.thinkingLabel);
}
