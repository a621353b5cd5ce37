// The `generate_image` tool run by the page: validate, upload references, create the job,
// poll it to its end, download the image into the project and report progress on the way.
import type { BackendCommandConfig } from '../bridge/authSource';
import type { MediaJob } from '../bridge/commands/media';
import { failureText, isInsufficientCreditsError, isTimeoutError, toBackendError } from '../bridge/backendError';
import { finiteNumber, isObject, type JsonObject } from '../stores/values';
import {
  capacityFailureFor,
  clientJobId,
  isAborted,
  isCapacityError,
  mediaCommand,
  nonBlankText,
  projectFolder,
  requestedSize,
  waitUnlessAborted,
  type MediaToolCall,
  type MediaToolSettings,
} from './mediaToolCommon';
import { isProviderCapacityFailure } from './providerCapacity';
import { uploadReferenceImages } from './referenceImages';
import { toolFailed, toolSucceeded, type ToolFailure, type ToolOutcome } from './toolResults';

const TOOL = 'generate_image';
export const IMAGE_JOB_DEADLINE_MS = 360_000;
export const IMAGE_MIN_POLL_MS = 1500;
const MAX_REFERENCE_PATHS = 8;
const MAX_EXCLUDED_ITEMS = 100;
const MAX_ITEM_ID = 128;
const SHORTER_PROMPT_HINT =
  'Call generate_image with a shorter prompt and mode:"standard"; use referenceAttachmentIds or referencePaths for visual details. If the image service rejected this prompt, rephrase it or tell the user.';
const NOT_IN_DESKTOP: ToolFailure = {
  code: 'IMAGE_GENERATION_FAILED',
  message: 'Image generation is only available inside the Kiv desktop runtime.',
  hint: 'Open Kiv Desktop and check the existing job before starting another generation.',
};


// A failure reported with the outcome the agent must assume.
class ImageToolFailure extends Error {
  constructor(readonly failure: ToolFailure) {
    super(failure.message);
  }
}

function invalid(message: string, hint: string): ToolFailure {
  return { code: 'INVALID_TOOL_ARGUMENTS', message, hint };
}

function validReuse(value: unknown): boolean {
  if (value === undefined) return true;
  if (!isObject(value)) return false;
  if (value.allow !== undefined && typeof value.allow !== 'boolean') return false;
  if (value.fresh !== undefined && typeof value.fresh !== 'boolean') return false;
  const excluded = value.excludeItemIds;
  return (
    excluded === undefined ||
    (Array.isArray(excluded) && excluded.length <= MAX_EXCLUDED_ITEMS &&
      excluded.every((id) => typeof id === 'string' && id.trim() !== '' && id.length <= MAX_ITEM_ID))
  );
}

function validationFailure(args: Record<string, unknown>): ToolFailure | undefined {
  if (!nonBlankText(args.prompt)) {
    return { code: 'IMAGE_GENERATION_FAILED', message: 'generate_image requires a non-empty prompt.', hint: 'Call generate_image again with a descriptive prompt.' };
  }
  if (!validReuse(args.reuse)) {
    return invalid('Invalid image reuse options.', 'Use boolean allow/fresh and at most 100 non-empty excludeItemIds (128 characters each).');
  }
  const paths = args.referencePaths;
  if (paths !== undefined && !(Array.isArray(paths) && paths.length <= MAX_REFERENCE_PATHS && paths.every((path) => nonBlankText(path)))) {
    return invalid(
      'referencePaths must be an array of up to 8 non-empty absolute image paths.',
      'Call generate_image with at most 8 absolute image paths in referencePaths.',
    );
  }
  const mode = args.mode ?? 'standard';
  const badFlag = (value: unknown) => value !== undefined && typeof value !== 'boolean';
  if (
    (mode !== 'standard' && mode !== 'hard') || badFlag(args.transparent) || badFlag(args.verbose) ||
    (args.modeReason !== undefined && typeof args.modeReason !== 'string') || (mode === 'hard' && !nonBlankText(args.modeReason))
  ) {
    return invalid(
      'generate_image requires mode standard or hard, boolean transparent/verbose options, and a non-empty modeReason for hard mode.',
      'Choose a mode and explain the brief-specific reason when using hard.',
    );
  }
  return undefined;
}

function background(value: unknown): string | undefined {
  if (value === 'green' || value === 'opaque') return 'opaque';
  if (value === 'transparent' || value === 'auto') return value;
  return undefined;
}

function purpose(value: unknown): string {
  return value === 'skill_cover' || value === 'moodboard' || value === 'other' ? value : 'asset';
}

function reuseOption(value: unknown, enabled: boolean | undefined): unknown {
  if (enabled !== false) return value;
  return { ...(isObject(value) ? value : {}), allow: false };
}

function textMembers(source: Record<string, unknown>, keys: readonly string[]): JsonObject {
  return Object.fromEntries(keys.filter((key) => typeof source[key] === 'string').map((key) => [key, source[key]]));
}

function referenceIds(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((id): id is string => nonBlankText(id) !== undefined) : [];
}

function cancelled(jobId: string | undefined): ToolFailure {
  return {
    code: 'IMAGE_GENERATION_CANCELLED',
    message: jobId ? `Image generation was cancelled (job id ${jobId}).` : 'Image generation was cancelled.',
    hint: 'Wait for a new user request; check any existing image job before calling generate_image again.',
  };
}

// The failure of anything thrown, as the agent hears it.
function thrownFailure(error: unknown): ToolFailure {
  if (isCapacityError(error)) return capacityFailureFor(TOOL);
  const backend = toBackendError(error);
  const message = backend?.message ?? failureText(error);
  if (isInsufficientCreditsError(backend)) return { code: 'INSUFFICIENT_CREDITS', message, hint: 'Not enough Credits. Tell the user.' };
  if (isTimeoutError(backend) || backend?.code === 'image_provider_timeout') {
    return {
      code: 'IMAGE_PROVIDER_TIMEOUT',
      message,
      hint: 'Wait before calling generate_image again with mode:"standard" and a shorter prompt; if it times out again, stop and try later.',
    };
  }
  return { code: 'IMAGE_GENERATION_FAILED', message, hint: SHORTER_PROMPT_HINT };
}

class ImageJobRun {
  private startedAt = 0;
  private interval = IMAGE_MIN_POLL_MS;
  jobId: string | undefined;

  constructor(
    private readonly call: MediaToolCall,
    private readonly settings: MediaToolSettings,
    private readonly config: BackendCommandConfig,
  ) {}

  report(phase: string, progress: number, etaSeconds?: number, meta?: unknown): void {
    this.settings.onUiEvent?.({
      type: 'tool.progress',
      callId: this.call.id,
      progress: Math.min(1, Math.max(0, progress)),
      etaSeconds,
      phase,
      meta,
    });
  }

  reportJob(job: MediaJob, fallback: number): void {
    const estimated = finiteNumber(job.estimatedSeconds);
    const eta = estimated === undefined ? undefined : Math.max(0, Math.round(estimated - (finiteNumber(job.elapsedMs) ?? 0) / 1000));
    this.report(job.status === 'queued' ? 'queued' : 'generating', finiteNumber(job.progress) ?? fallback, eta);
  }

  adoptInterval(job: MediaJob): void {
    const after = finiteNumber(job.pollAfterMs);
    if (after !== undefined) this.interval = Math.max(IMAGE_MIN_POLL_MS, after);
  }

  // The deadline runs from the moment the job exists.
  async poll(created: MediaJob): Promise<MediaJob> {
    this.startedAt = Date.now();
    let job = created;
    this.adoptInterval(job);
    this.reportJob(job, 0);
    while (job.status === 'queued' || job.status === 'running') {
      if (Date.now() - this.startedAt > IMAGE_JOB_DEADLINE_MS) {
        const id = this.jobId;
        throw new ImageToolFailure({
          code: 'IMAGE_PROVIDER_TIMEOUT',
          message: `Image job ${id} did not finish within 6 minutes.`,
          hint: `The job may still finish on the server (job id ${id}); do not regenerate. Check again shortly or continue with other work.`,
        });
      }
      await waitUnlessAborted(this.interval, this.settings.signal);
      const next = await mediaCommand('backend_get_image_job', {
        config: this.config, request: { jobId: this.jobId, localRunId: this.settings.localRunId },
      });
      if (!next) throw new ImageToolFailure(NOT_IN_DESKTOP);
      job = next;
      this.adoptInterval(job);
      this.reportJob(job, 0.5);
    }
    return job;
  }
}

function endedWithoutResult(job: MediaJob, jobId: string): ToolFailure {
  if (isProviderCapacityFailure(job.error?.code, undefined)) return capacityFailureFor(TOOL);
  return {
    code: 'IMAGE_GENERATION_FAILED',
    message: nonBlankText(job.error?.message) ?? `Image job ${jobId} failed.`,
    hint: SHORTER_PROMPT_HINT,
  };
}

function successData(args: Record<string, unknown>, job: MediaJob, image: JsonObject, download: JsonObject, clientId: string, jobId: string) {
  const result = job.result ?? {};
  const quality = nonBlankText(download.quality) ?? nonBlankText(image.quality);
  const data: JsonObject = {
    attachmentId: download.attachmentId,
    imageId: download.imageId,
    path: download.path,
    url: download.url,
    width: download.width,
    height: download.height,
    quality: quality ?? null,
    credits: finiteNumber(download.credits) ?? finiteNumber(result.usage?.credits) ?? null,
    source: result.source ?? download.source,
    reuse: result.reuse ?? download.reuse,
    creditsSaved: result.creditsSaved ?? download.creditsSaved,
    clientJobId: clientId,
    hasAlpha: typeof download.hasAlpha === 'boolean' ? download.hasAlpha : typeof image.hasAlpha === 'boolean' ? image.hasAlpha : false,
    mode: args.mode ?? 'standard',
  };
  if (args.verbose === true) {
    Object.assign(data, textMembers(args, ['modeReason', 'prompt', 'size']));
    data.jobId = jobId;
  }
  return { summary: `Generated an image (${quality ?? 'medium'}) and saved it locally.`, data };
}

export async function runGenerateImage(call: MediaToolCall, settings: MediaToolSettings): Promise<ToolOutcome> {
  const fail = (failure: ToolFailure, outcome: 'not_started' | 'unknown' = 'not_started') =>
    toolFailed(call.id, TOOL, failure, outcome);
  const config = settings.backendConfig;
  if (!config) {
    return fail({
      code: 'IMAGE_GENERATION_FAILED',
      message: 'Kiv Server is not configured in this session, so image generation is unavailable.',
      hint: 'Sign in to Kiv and retry.',
    });
  }
  const args = call.arguments;
  const invalidArgs = validationFailure(args);
  if (invalidArgs) return fail(invalidArgs);
  const clientId = clientJobId(settings.localRunId, call.id);
  const run = new ImageJobRun(call, settings, config);
  let created = false;
  try {
    let attachmentIds = referenceIds(args.referenceAttachmentIds);
    const paths = Array.isArray(args.referencePaths) ? (args.referencePaths as string[]) : [];
    if (paths.length > 0) {
      try {
        const uploaded = await uploadReferenceImages(config, paths, await projectFolder(settings), settings.signal);
        attachmentIds = [...new Set([...attachmentIds, ...uploaded])];
      } catch (error) {
        if (isAborted(error, settings.signal)) throw error;
        return fail({
          code: 'IMAGE_REFERENCE_FAILED',
          message: toBackendError(error)?.message ?? failureText(error),
          hint: 'Use a supported image in an allowed Kiv/project folder and retry. Image generation was not started.',
        });
      }
    }
    const request: JsonObject = {
      prompt: (args.prompt as string).trim(),
      mode: args.mode ?? 'standard',
      clientJobId: clientId,
      size: requestedSize(args.size) ?? 'square',
      ...textMembers(args, ['model', 'quality', 'promptElementId']),
      purpose: purpose(args.purpose),
      reuse: reuseOption(args.reuse, config.imageReuseEnabled),
      localRunId: settings.localRunId,
    };
    if (typeof args.transparent === 'boolean') request.transparent = args.transparent;
    if (nonBlankText(args.modeReason)) request.modeReason = args.modeReason;
    const chosenBackground = background(args.background);
    if (chosenBackground) request.background = chosenBackground;
    if (attachmentIds.length > 0) request.referenceAttachmentIds = attachmentIds;
    const job = await mediaCommand('backend_create_image_job', { config, request });
    if (!job) return fail(NOT_IN_DESKTOP);
    created = true;
    run.jobId = nonBlankText(job.id) ?? clientId;
    const jobId = run.jobId;
    const finished = await run.poll(job);
    if (finished.status === 'failed') return fail(endedWithoutResult(finished, jobId));
    const image = finished.result?.images?.[0] ?? {};
    run.report('downloading', 0.95, 0, { width: image.width, height: image.height });
    const download = await mediaCommand('backend_download_image_job_result', {
      config,
      request: { jobId, ...textMembers({ url: image.url, imageId: image.id, attachmentId: image.attachmentId }, ['url', 'imageId', 'attachmentId']), localRunId: settings.localRunId },
    });
    if (!download) return fail(NOT_IN_DESKTOP, 'unknown');
    const { summary, data } = successData(args, finished, image, download, clientId, jobId);
    return toolSucceeded(call.id, { ok: true, toolName: TOOL, summary, data });
  } catch (error) {
    const outcome = created ? 'unknown' : 'not_started';
    let failure: ToolFailure;
    if (error instanceof ImageToolFailure) failure = error.failure;
    else if (isAborted(error, settings.signal)) failure = cancelled(run.jobId);
    else failure = thrownFailure(error);
    if (created) failure = { ...failure, details: { jobId: run.jobId } };
    return fail(failure, outcome);
  }
}
