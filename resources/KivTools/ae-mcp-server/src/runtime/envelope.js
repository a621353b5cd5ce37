// Tool envelopes: the one JSON shape every tool answers, carried once, as the MCP
// result's text item (shaped for the model by answer_shape.js).
import { shapeAnswer } from './answer_shape.js';

export const okEnvelope = (toolName, summary, data) => ({ ok: true, toolName, summary, data });

export const errorEnvelope = (toolName, code, message, hint, classification) => ({
  ok: false,
  toolName,
  summary: message,
  error: { code, message, hint, classification },
});

export const toolResult = (envelope) => ({
  content: [{ type: 'text', text: JSON.stringify(shapeAnswer(envelope)) }],
  isError: envelope.ok !== true,
});

// Failures that mean After Effects never saw the job: a retry of the same call is safe.
export const NOT_STARTED_CODES = new Set([
  'CEP_PANEL_NOT_CONNECTED',
  'DEADLINE_EXCEEDED_NOT_STARTED',
  'CANCELLED_NOT_STARTED',
  'INVALID_TOOL_ARGUMENTS',
  'PATH_OUTSIDE_ALLOWED_ROOTS',
]);

export const panelNotConnected = (toolName) =>
  errorEnvelope(
    toolName,
    'CEP_PANEL_NOT_CONNECTED',
    'The Kiv panel in After Effects is not connected.',
    'Open After Effects and the Kiv panel (Window > Extensions), then retry. Nothing was sent to After Effects.',
    'recoverable',
  );

export const deadlineNotStarted = (toolName, timeoutMs) =>
  errorEnvelope(
    toolName,
    'DEADLINE_EXCEEDED_NOT_STARTED',
    `After Effects did not take the job within ${timeoutMs} ms.`,
    'After Effects is busy or the Kiv panel is paused. Nothing was run; retry when After Effects is free.',
    'recoverable',
  );

export const cancelledNotStarted = (toolName) =>
  errorEnvelope(
    toolName,
    'CANCELLED_NOT_STARTED',
    'The call was cancelled before After Effects took it.',
    'Nothing changed.',
    'recoverable',
  );

export const outcomeUnknown = (toolName, timeoutMs) =>
  errorEnvelope(
    toolName,
    'AE_OUTCOME_UNKNOWN',
    `After Effects did not finish the job within ${timeoutMs} ms.`,
    'Read the current After Effects state before retrying; the change may or may not have been applied.',
    'unknown_outcome',
  );

// Arguments refused before After Effects saw them: `problem` says what is wrong and how to mend it.
export const invalidArguments = (toolName, problem) =>
  errorEnvelope(toolName, 'INVALID_TOOL_ARGUMENTS', problem.message, `${problem.hint} Nothing was sent to After Effects.`, 'recoverable');
