// The `design_image_prompt` tool: the prompt service turns a plain-language brief into
// production image prompts.
import { failureText, isInsufficientCreditsError, toBackendError } from '../bridge/backendError';
import type { JsonObject } from '../stores/values';
import { capacityFailureFor, isCapacityError, mediaCommand, nonBlankText, requestedSize, type MediaToolCall, type MediaToolSettings } from './mediaToolCommon';
import { toolFailed, toolSucceeded, type ToolFailure, type ToolOutcome } from './toolResults';

const TOOL = 'design_image_prompt';
const TIMEOUT_CODES = new Set(['request_timeout', 'connect_timeout', 'response_timeout']);

function failureOf(error: unknown): ToolFailure {
  if (isCapacityError(error)) return capacityFailureFor(TOOL);
  const backend = toBackendError(error);
  const message = backend?.message ?? failureText(error);
  if (backend && TIMEOUT_CODES.has(backend.code)) {
    return {
      code: 'IMAGE_PROMPT_TIMEOUT',
      message: nonBlankText(backend.message) ?? 'Kiv-Server request timed out.',
      hint: 'The prompt service was slow, not wrong. Retry design_image_prompt once with the same brief unchanged; do not simplify or shorten it.',
    };
  }
  if (isInsufficientCreditsError(backend)) {
    return { code: 'INSUFFICIENT_CREDITS', message, hint: 'Top up Credits, then retry design_image_prompt.' };
  }
  return { code: 'IMAGE_PROMPT_FAILED', message, hint: 'Adjust the brief and retry design_image_prompt.' };
}

export async function runDesignImagePrompt(call: MediaToolCall, settings: MediaToolSettings): Promise<ToolOutcome> {
  const fail = (failure: ToolFailure) => toolFailed(call.id, TOOL, failure);
  const config = settings.backendConfig;
  if (!config) {
    return fail({
      code: 'IMAGE_PROMPT_FAILED',
      message: 'Kiv Server is not configured in this session, so prompt design is unavailable.',
      hint: 'Sign in to Kiv and retry.',
    });
  }
  const args = call.arguments;
  const brief = nonBlankText(args.brief);
  if (!brief) {
    return fail({ code: 'IMAGE_PROMPT_FAILED', message: 'design_image_prompt requires a non-empty brief.', hint: 'Call design_image_prompt again with a plain-language brief.' });
  }
  const request: JsonObject = { brief, purpose: nonBlankText(args.purpose) ?? 'asset', localRunId: settings.localRunId };
  if (args.transparent === true) request.background = 'transparent';
  else if (args.background !== undefined) request.background = args.background;
  if (Array.isArray(args.referenceAttachmentIds)) {
    request.referenceAttachmentIds = args.referenceAttachmentIds.filter((id) => typeof id === 'string');
  }
  if (args.elementHint !== undefined) request.elementHint = args.elementHint;
  const size = requestedSize(args.size);
  if (size !== undefined) request.size = size;
  try {
    const answer = await mediaCommand('backend_design_image_prompt', { config, request });
    if (!answer) {
      return fail({ code: 'IMAGE_PROMPT_FAILED', message: 'Prompt design is only available inside the Kiv desktop runtime.', hint: 'Open Kiv Desktop and call design_image_prompt again.' });
    }
    const count = Array.isArray(answer.elements) ? answer.elements.length : 0;
    const summary = count > 1 ? `Compiled ${count} production image prompts.` : 'Compiled a production image prompt.';
    return toolSucceeded(call.id, { ok: true, toolName: TOOL, summary, data: answer });
  } catch (error) {
    return fail(failureOf(error));
  }
}
