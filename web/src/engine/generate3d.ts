// The `generate_3d` tool: create a 3D model job from a prompt or an image, poll it to its
// end and download the verified model. No progress is reported for 3D jobs.
import { isInsufficientCreditsError, toBackendError } from '../bridge/backendError';
import { finiteNumber, type JsonObject } from '../stores/values';
import { clientJobId, isAborted, mediaCommand, nonBlankText, waitUnlessAborted, type MediaToolCall, type MediaToolSettings } from './mediaToolCommon';
import { toolFailed, toolSucceeded, type ToolFailure, type ToolOutcome } from './toolResults';

const TOOL = 'generate_3d';
export const MODEL_JOB_DEADLINE_MS = 720_000;
export const MODEL_POLL_DEFAULT_MS = 2000;
export const MODEL_POLL_MIN_MS = 1500;
export const MODEL_POLL_MAX_MS = 8000;
const LATER_HINT = '稍后查看，避免重复生成。';

interface ModelJob {
  id?: unknown;
  status?: unknown;
  pollAfterMs?: unknown;
  error?: { code?: unknown };
}

// A missing answer: the wait ends as if it had failed.
class NoAnswer extends Error {}

export function modelPollInterval(job: ModelJob): number {
  const after = finiteNumber(job.pollAfterMs) ?? MODEL_POLL_DEFAULT_MS;
  return Math.min(MODEL_POLL_MAX_MS, Math.max(MODEL_POLL_MIN_MS, after));
}

function validArguments(args: Record<string, unknown>): boolean {
  const optionalText = (value: unknown, limit: number) =>
    value === undefined || (typeof value === 'string' && value.trim() !== '' && value.length <= limit);
  const hasPrompt = args.prompt !== undefined;
  const hasImage = args.imageAttachmentId !== undefined;
  const maxFaces = args.maxFaces ?? 50_000;
  return (
    hasPrompt !== hasImage &&
    optionalText(args.prompt, 1024) && optionalText(args.imageAttachmentId, 128) && optionalText(args.purpose, 128) &&
    Number.isInteger(maxFaces) && (maxFaces as number) >= 40_000 && (maxFaces as number) <= 500_000 &&
    (args.textured === undefined || typeof args.textured === 'boolean')
  );
}

export async function runGenerate3d(call: MediaToolCall, settings: MediaToolSettings): Promise<ToolOutcome> {
  const args = call.arguments;
  const fail = (failure: ToolFailure, outcome: 'not_started' | 'unknown' = 'not_started') => toolFailed(call.id, TOOL, failure, outcome);
  if (!validArguments(args)) {
    return fail({
      code: 'INVALID_TOOL_ARGUMENTS',
      message: '请选择一张图片或填写描述，并检查生成参数。',
      hint: 'Call generate_3d with either prompt or imageAttachmentId and valid generation parameters.',
    });
  }
  const config = settings.backendConfig;
  if (!config) {
    return fail({ code: 'GENERATION_3D_UNAVAILABLE', message: '暂时无法生成立体素材。', hint: 'Sign in to Kiv Desktop before calling generate_3d again.' });
  }
  const localRunId = settings.localRunId;
  const request: JsonObject = {
    clientJobId: clientJobId(localRunId, call.id),
    prompt: args.prompt,
    imageAttachmentId: args.imageAttachmentId,
    maxFaces: args.maxFaces ?? 50_000,
    textured: args.textured !== false,
    purpose: nonBlankText(args.purpose)?.trim() ?? 'asset',
    localRunId,
  };
  let jobId: string | undefined;
  try {
    let job = await mediaCommand('backend_create_3d_job', { config, request });
    if (!job) throw new NoAnswer();
    jobId = nonBlankText(job.id) ?? (request.clientJobId as string);
    const startedAt = Date.now();
    while (job.status === 'queued' || job.status === 'running') {
      if (Date.now() - startedAt > MODEL_JOB_DEADLINE_MS) {
        return fail({ code: 'GENERATION_3D_TIMEOUT', message: '生成还在进行，请稍后查看。', hint: LATER_HINT, details: { jobId } }, 'unknown');
      }
      await waitUnlessAborted(modelPollInterval(job), settings.signal);
      const next = await mediaCommand('backend_get_3d_job', { config, request: { jobId, localRunId } });
      if (!next) throw new NoAnswer();
      job = next;
    }
    if (job.status !== 'succeeded') {
      return fail({
        code: 'GENERATION_3D_FAILED',
        message: '这次生成未完成，请稍后重试。',
        hint: 'Check the failed job before deciding whether to call generate_3d again.',
        details: { jobId, providerCode: job.error?.code },
      });
    }
    const download = await mediaCommand('backend_download_3d_job_result', { config, request: { jobId, localRunId } });
    if (download === undefined) throw new NoAnswer();
    return toolSucceeded(call.id, { ok: true, toolName: TOOL, summary: '立体素材已生成。', data: download });
  } catch (error) {
    const backendCode = toBackendError(error)?.code;
    let failure: ToolFailure;
    if (isAborted(error, settings.signal)) failure = { code: 'GENERATION_3D_CANCELLED', message: '已停止等待生成。', hint: LATER_HINT };
    else if (isInsufficientCreditsError(toBackendError(error))) failure = { code: 'INSUFFICIENT_CREDITS', message: '积分不足，请充值后重试。', hint: LATER_HINT };
    else failure = { code: 'GENERATION_3D_FAILED', message: '暂时无法完成，请稍后重试。', hint: LATER_HINT };
    return fail({ ...failure, details: { jobId, backendCode } }, jobId === undefined ? 'not_started' : 'unknown');
  }
}
