import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BACKEND_ERROR_MARKER } from '../bridge/backendError';
import type { CommandArgs } from '../bridge/transport';
import type { BackendCommandConfig } from '../bridge/authSource';
import { t } from '../texts/t';
import { installFakeTransport, removeTransport, type FakeTransport } from '../testing/fakeTransport';
import type { ConversationEvent } from './conversationEvents';
import { runDesignImagePrompt } from './designImagePrompt';
import { modelPollInterval, runGenerate3d } from './generate3d';
import { runGenerateImage } from './generateImage';
import type { MediaToolSettings } from './mediaToolCommon';
import type { ToolOutcome } from './toolResults';

const CONFIG: BackendCommandConfig = { baseUrl: 'http://127.0.0.1:1', installationId: 'i', modelId: 'kiv-lite', authorizationToken: 'tok' };
type Reply = unknown | ((args: CommandArgs) => unknown);

let transport: FakeTransport;
let script: Record<string, Reply[]>;
let progress: ConversationEvent[];

function envelope(code: string, status: number | null, message = `${code} happened`) {
  return { marker: BACKEND_ERROR_MARKER, code, message, status, retryable: false };
}

// Each command answers its scripted replies in turn (the last one repeats); a reply that is
// an Error or an envelope rejects.
function scripted(replies: Record<string, Reply[]>): void {
  script = replies;
  transport = installFakeTransport((cmd, args) => {
    const queue = script[cmd];
    if (!queue) throw new Error(`unscripted ${cmd}`);
    const reply = queue.length > 1 ? queue.shift() : queue[0];
    const value = typeof reply === 'function' ? (reply as (args: CommandArgs) => unknown)(args) : reply;
    if (value instanceof Error || (typeof value === 'object' && value !== null && 'marker' in value)) throw value;
    return value;
  });
}

function settings(extra: Partial<MediaToolSettings> = {}): MediaToolSettings {
  return { backendConfig: CONFIG, localRunId: 'run-1', onUiEvent: (event) => progress.push(event), ...extra };
}

const calls = (cmd: string) => transport.calls.filter((call) => call.cmd === cmd);
const image = (args: Record<string, unknown>, extra?: Partial<MediaToolSettings>) =>
  runGenerateImage({ id: 'call-1', arguments: { prompt: 'A red logo', ...args } }, settings(extra));

const DONE_JOB = { id: 'J1', status: 'succeeded', result: { images: [{ id: 'img', url: 'https://x/i.png', width: 300, height: 150, quality: 'high' }], usage: { credits: 4 } } };
const DOWNLOAD = { attachmentId: 'a1', imageId: 'img', path: '/p/assets/i.png', url: 'https://x/i.png', width: 300, height: 150, hasAlpha: true };

beforeEach(() => {
  progress = [];
});
afterEach(() => {
  vi.useRealTimers();
  removeTransport();
});

describe('generate_image', () => {
  it.each<[string, Record<string, unknown>, string]>([
    ['hard without a reason', { mode: 'hard' }, 'INVALID_TOOL_ARGUMENTS'],
    ['hard with a blank reason', { mode: 'hard', modeReason: ' ' }, 'INVALID_TOOL_ARGUMENTS'],
    ['a blank prompt', { prompt: '  ' }, 'IMAGE_GENERATION_FAILED'],
    ['nine reference paths', { referencePaths: Array.from({ length: 9 }, (_, i) => `/p/${i}.png`) }, 'INVALID_TOOL_ARGUMENTS'],
    ['a reuse with a text flag', { reuse: { allow: 'yes' } }, 'INVALID_TOOL_ARGUMENTS'],
    ['101 excluded items', { reuse: { excludeItemIds: Array.from({ length: 101 }, (_, i) => `i${i}`) } }, 'INVALID_TOOL_ARGUMENTS'],
    ['a text transparency', { transparent: 'yes' }, 'INVALID_TOOL_ARGUMENTS'],
  ])('refuses %s before any call', async (_name, args, code) => {
    scripted({});
    const outcome = await image(args);
    expect(outcome.output.error?.code).toBe(code);
    expect(outcome.output.execution).toEqual({ outcome: 'not_started' });
    expect(transport.calls).toEqual([]);
  });

  it('creates the job with the client job id, reuse switched off and the request members', async () => {
    scripted({ backend_create_image_job: [DONE_JOB], backend_download_image_job_result: [DOWNLOAD] });
    const outcome = await runGenerateImage(
      { id: 'toolu_0123456789abcdefghijklmnopqrstuvwxyz-LAST', arguments: {
        prompt: '  A red logo ', reuse: { allow: true, fresh: true }, background: 'green', purpose: 'poster', size: 'bogus',
        quality: 'high', referenceAttachmentIds: ['att-1', ' '], verbose: true, mode: 'hard', modeReason: 'crisp type',
      } },
      settings({ localRunId: 'run:2026/01 abcdefghijk', backendConfig: { ...CONFIG, imageReuseEnabled: false } }),
    );
    expect(calls('backend_create_image_job')[0].args).toEqual({
      config: { ...CONFIG, imageReuseEnabled: false },
      request: {
        prompt: 'A red logo', mode: 'hard', modeReason: 'crisp type', clientJobId: 'run202601abc:123456789abcdefghijklmnopqrstuvwxyz-LAST',
        size: 'square', quality: 'high', purpose: 'asset', reuse: { allow: false, fresh: true }, background: 'opaque',
        referenceAttachmentIds: ['att-1'], localRunId: 'run:2026/01 abcdefghijk',
      },
    });
    expect(calls('backend_download_image_job_result')[0].args.request).toEqual({
      jobId: 'J1', url: 'https://x/i.png', imageId: 'img', localRunId: 'run:2026/01 abcdefghijk',
    });
    expect(outcome).toMatchObject({
      status: 'completed',
      output: {
        ok: true, summary: 'Generated an image (high) and saved it locally.',
        data: { ...DOWNLOAD, quality: 'high', credits: 4, hasAlpha: true, mode: 'hard', modeReason: 'crisp type', prompt: '  A red logo ', jobId: 'J1' },
      },
    });
    expect(progress.map((event) => (event as { phase: string }).phase)).toEqual(['generating', 'downloading']);
    expect(progress[1]).toMatchObject({ type: 'tool.progress', callId: expect.any(String), progress: 0.95, etaSeconds: 0, meta: { width: 300, height: 150 } });
  });

  it('keeps reuse as asked when reuse is enabled', async () => {
    scripted({ backend_create_image_job: [DONE_JOB], backend_download_image_job_result: [DOWNLOAD] });
    await image({ reuse: { allow: true } });
    expect(calls('backend_create_image_job')[0].args.request).toMatchObject({ reuse: { allow: true }, clientJobId: 'run-1:call-1' });
  });

  it('polls a job answering pollAfterMs 500 every 1,500 ms and reports its progress', async () => {
    vi.useFakeTimers();
    scripted({
      backend_create_image_job: [{ id: 'J1', status: 'queued', pollAfterMs: 500, progress: 0.1, estimatedSeconds: 20, elapsedMs: 4500 }],
      backend_get_image_job: [{ id: 'J1', status: 'running', pollAfterMs: 500 }, DONE_JOB],
      backend_download_image_job_result: [DOWNLOAD],
    });
    const run = image({});
    await vi.advanceTimersByTimeAsync(1499);
    expect(calls('backend_get_image_job')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls('backend_get_image_job')).toHaveLength(1);
    expect(calls('backend_get_image_job')[0].args.request).toEqual({ jobId: 'J1', localRunId: 'run-1' });
    await vi.advanceTimersByTimeAsync(1499);
    expect(calls('backend_get_image_job')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect((await run).status).toBe('completed');
    expect(progress.slice(0, 2)).toEqual([
      { type: 'tool.progress', callId: 'call-1', progress: 0.1, etaSeconds: 16, phase: 'queued', meta: undefined },
      { type: 'tool.progress', callId: 'call-1', progress: 0.5, etaSeconds: undefined, phase: 'generating', meta: undefined },
    ]);
  });

  it('reports a job still running after 6 minutes as a time-out naming the job, outcome unknown', async () => {
    vi.useFakeTimers();
    scripted({ backend_create_image_job: [{ id: 'J7', status: 'running', pollAfterMs: 60_000 }], backend_get_image_job: [{ id: 'J7', status: 'running', pollAfterMs: 60_000 }] });
    const run = image({});
    await vi.advanceTimersByTimeAsync(7 * 60_000);
    const outcome = await run;
    expect(outcome.output.error).toMatchObject({
      code: 'IMAGE_PROVIDER_TIMEOUT', message: 'Image job J7 did not finish within 6 minutes.', hint: expect.stringContaining('(job id J7)'),
      classification: 'unknown_outcome', details: expect.objectContaining({ received: { jobId: 'J7' } }),
    });
    expect(outcome.output.execution).toEqual({ outcome: 'unknown' });
    // polled at 1 to 7 minutes; the check after the poll at 6 minutes finds the deadline passed
    expect(calls('backend_get_image_job')).toHaveLength(7);
  });

  it.each<[string, unknown, string, string]>([
    ['503 without a code', envelope('upstream_error', 503), 'PROVIDER_CAPACITY_EXHAUSTED', 'Wait until provider capacity returns, then call generate_image again; do not retry immediately.'],
    ['credits', envelope('insufficient_credits', 402, 'Low'), 'INSUFFICIENT_CREDITS', 'Not enough Credits. Tell the user.'],
    ['a time-out', envelope('request_timeout', null), 'IMAGE_PROVIDER_TIMEOUT', expect.stringContaining('Wait before calling generate_image again')],
    ['a plain text', new Error('socket closed'), 'IMAGE_GENERATION_FAILED', expect.stringContaining('shorter prompt')],
  ])('a create failure (%s) is not started', async (_name, failure, code, hint) => {
    scripted({ backend_create_image_job: [failure] });
    const outcome = await image({});
    expect(outcome.output.error).toMatchObject({ code, hint, classification: 'recoverable' });
    if (code === 'PROVIDER_CAPACITY_EXHAUSTED') expect(outcome.output.error?.message).toBe(t('errors.provider.capacity.message'));
    expect(outcome.output.execution).toEqual({ outcome: 'not_started' });
  });

  it('ends a wait at once when the run aborts and reports the cancelled job as unknown', async () => {
    vi.useFakeTimers();
    const controller = new AbortController();
    scripted({ backend_create_image_job: [{ id: 'J3', status: 'queued', pollAfterMs: 60_000 }] });
    const run = image({}, { signal: controller.signal });
    await vi.advanceTimersByTimeAsync(1000);
    controller.abort();
    const outcome = await run;
    expect(outcome.output.error).toMatchObject({ code: 'IMAGE_GENERATION_CANCELLED', message: 'Image generation was cancelled (job id J3).' });
    expect(outcome.output.execution).toEqual({ outcome: 'unknown' });
    expect(calls('backend_get_image_job')).toHaveLength(0);
  });

  it.each<[string, Record<string, Reply[]>, string, string]>([
    ['a failing poll', { backend_create_image_job: [{ id: 'J4', status: 'queued' }], backend_get_image_job: [envelope('network_error', null)] }, 'IMAGE_GENERATION_FAILED', 'unknown'],
    ['a poll without answer', { backend_create_image_job: [{ id: 'J4', status: 'queued' }], backend_get_image_job: [null] }, 'IMAGE_GENERATION_FAILED', 'unknown'],
    ['a failing download', { backend_create_image_job: [DONE_JOB], backend_download_image_job_result: [envelope('image_download_failed', null)] }, 'IMAGE_GENERATION_FAILED', 'unknown'],
    ['a job the server failed', { backend_create_image_job: [{ id: 'J4', status: 'failed', error: { message: 'Rejected' } }] }, 'IMAGE_GENERATION_FAILED', 'not_started'],
    ['a job failed for capacity', { backend_create_image_job: [{ id: 'J4', status: 'failed', error: { code: 'insufficient_quota' } }] }, 'PROVIDER_CAPACITY_EXHAUSTED', 'not_started'],
    ['no desktop answer to create', { backend_create_image_job: [null] }, 'IMAGE_GENERATION_FAILED', 'not_started'],
  ])('after %s the outcome is %s', async (_name, replies, code, outcome) => {
    vi.useFakeTimers();
    scripted(replies);
    const run = image({});
    await vi.advanceTimersByTimeAsync(5000);
    const result = await run;
    expect(result.output.error?.code).toBe(code);
    expect(result.output.execution).toEqual({ outcome });
  });

  it('uploads a path given twice once and always deletes the staged copy', async () => {
    let staged = 0;
    scripted({
      read_local_image_reference: [{ filename: 'ref.png', mimeType: 'image/png', bytes: [1, 2, 3] }],
      import_composer_attachments: [() => ({ attachments: [{ localPath: `/staged/${++staged}.png` }] })],
      backend_upload_attachment_direct: [{ ok: true, attachment: { id: 'up-1' } }],
      backend_create_image_job: [DONE_JOB],
      backend_download_image_job_result: [DOWNLOAD],
      delete_composer_attachment: [{ deleted: true }],
    });
    await image({ referencePaths: ['/p/ref.png', '/p/ref.png'], referenceAttachmentIds: ['up-1'] }, { aeProjectDirectory: '/p' });
    expect(calls('read_local_image_reference').map((call) => call.args)).toEqual([{ request: { path: '/p/ref.png', aeProjectDirectory: '/p' } }]);
    expect(calls('import_composer_attachments')[0].args).toMatchObject({ attachments: [{ name: 'ref.png', mimeType: 'image/png', bytes: [1, 2, 3], size: 3 }] });
    expect(calls('backend_upload_attachment_direct')[0].args.request).toEqual({
      localPath: '/staged/1.png', filename: 'ref.png', mimeType: 'image/png', kind: 'image', purpose: 'responses_input',
    });
    expect(calls('backend_create_image_job')[0].args.request).toMatchObject({ referenceAttachmentIds: ['up-1'] });
    expect(calls('delete_composer_attachment').map((call) => call.args)).toEqual([{ request: { localPath: '/staged/1.png' } }]);

    transport.calls.length = 0;
    script.backend_upload_attachment_direct = [{ ok: false }];
    const failed = await image({ referencePaths: ['/p/ref.png'] });
    expect(failed.output.error).toMatchObject({ code: 'IMAGE_REFERENCE_FAILED', message: 'Reference image upload did not complete.' });
    expect(calls('delete_composer_attachment')).toHaveLength(1);
    expect(calls('backend_create_image_job')).toHaveLength(0);
  });
});

describe('design_image_prompt', () => {
  it.each<[string, unknown, Record<string, unknown>]>([
    ['time-out', envelope('response_timeout', null, 'Took too long'), {
      code: 'IMAGE_PROMPT_TIMEOUT', message: 'Took too long', hint: expect.stringContaining('do not simplify or shorten it'),
    }],
    ['credits', envelope('insufficient_credits', 402, 'Low'), { code: 'INSUFFICIENT_CREDITS', hint: 'Top up Credits, then retry design_image_prompt.' }],
    ['capacity', envelope('provider_capacity_exhausted', 500), { code: 'PROVIDER_CAPACITY_EXHAUSTED', hint: expect.stringContaining('call design_image_prompt again') }],
    ['other', envelope('bad_request', 400, 'Bad brief'), { code: 'IMAGE_PROMPT_FAILED', message: 'Bad brief' }],
  ])('maps a %s failure', async (_name, failure, expected) => {
    scripted({ backend_design_image_prompt: [failure] });
    const outcome = await runDesignImagePrompt({ id: 'c', arguments: { brief: 'A logo' } }, settings());
    expect(outcome.output.error).toMatchObject(expected);
  });

  it('sends the request and counts the prompts', async () => {
    scripted({ backend_design_image_prompt: [{ elements: [{}, {}] }] });
    const outcome = await runDesignImagePrompt({ id: 'c', arguments: { brief: 'A logo', transparent: true, background: 'opaque', size: 'portrait_4_3', referenceAttachmentIds: ['a', 3] } }, settings());
    expect(calls('backend_design_image_prompt')[0].args.request).toEqual({
      brief: 'A logo', purpose: 'asset', background: 'transparent', size: 'portrait_4_3', referenceAttachmentIds: ['a'], localRunId: 'run-1',
    });
    expect(outcome.output).toMatchObject({ ok: true, summary: 'Compiled 2 production image prompts.', data: { elements: [{}, {}] } });
    const blank = await runDesignImagePrompt({ id: 'c', arguments: { brief: ' ' } }, settings());
    expect(blank.output.error?.code).toBe('IMAGE_PROMPT_FAILED');
  });
});

describe('generate_3d', () => {
  it.each([[20_000, 8000], [100, 1500], [undefined, 2000], [3000, 3000]])('polls a job answering %s every %s ms', (after, interval) => {
    expect(modelPollInterval({ pollAfterMs: after })).toBe(interval);
  });

  it.each<[string, Record<string, unknown>]>([
    ['both prompt and image', { prompt: 'A cube', imageAttachmentId: 'a' }],
    ['neither', {}],
    ['39,999 faces', { prompt: 'A cube', maxFaces: 39_999 }],
    ['a prompt of 1,025 characters', { prompt: 'x'.repeat(1025) }],
  ])('refuses %s', async (_name, args) => {
    scripted({});
    const outcome = await runGenerate3d({ id: 'c', arguments: args }, settings());
    expect(outcome.output.error?.code).toBe('INVALID_TOOL_ARGUMENTS');
    expect(transport.calls).toEqual([]);
  });

  async function model(replies: Record<string, Reply[]>, advance: number, signal?: AbortSignal): Promise<ToolOutcome> {
    vi.useFakeTimers();
    scripted(replies);
    const run = runGenerate3d({ id: 'c', arguments: { prompt: 'A cube', purpose: ' prop ' } }, settings({ signal }));
    await vi.advanceTimersByTimeAsync(advance);
    return run;
  }

  it('polls every 8,000 ms for 20,000 and downloads the model', async () => {
    const replies = {
      backend_create_3d_job: [{ id: 'M1', status: 'queued', pollAfterMs: 20_000 }],
      backend_get_3d_job: [{ id: 'M1', status: 'running', pollAfterMs: 20_000 }, { id: 'M1', status: 'succeeded' }],
      backend_download_3d_job_result: [{ path: '/p/assets/M1.glb', faces: 1200 }],
    };
    const outcome = await model(replies, 16_000);
    expect(calls('backend_get_3d_job')).toHaveLength(2);
    expect(calls('backend_create_3d_job')[0].args.request).toEqual({
      clientJobId: 'run-1:c', prompt: 'A cube', maxFaces: 50_000, textured: true, purpose: 'prop', localRunId: 'run-1',
    });
    expect(outcome).toMatchObject({ status: 'completed', output: { summary: '立体素材已生成。', data: { path: '/p/assets/M1.glb' } } });
    expect(progress).toEqual([]);
  });

  it.each<[string, Record<string, Reply[]>, number, string, string]>([
    ['a failed job', { backend_create_3d_job: [{ id: 'M2', status: 'failed', error: { code: 'nsfw' } }] }, 0, 'GENERATION_3D_FAILED', 'not_started'],
    ['a failing poll', { backend_create_3d_job: [{ id: 'M2', status: 'queued' }], backend_get_3d_job: [envelope('network_error', null)] }, 3000, 'GENERATION_3D_FAILED', 'unknown'],
    ['a failing create', { backend_create_3d_job: [envelope('insufficient_credits', 402)] }, 0, 'INSUFFICIENT_CREDITS', 'not_started'],
    ['the deadline', { backend_create_3d_job: [{ id: 'M2', status: 'running', pollAfterMs: 8000 }], backend_get_3d_job: [{ id: 'M2', status: 'running' }] }, 13 * 60_000, 'GENERATION_3D_TIMEOUT', 'unknown'],
  ])('after %s the code is %s', async (_name, replies, advance, code, outcome) => {
    const result = await model(replies, advance);
    expect(result.output.error?.code).toBe(code);
    expect(result.output.execution).toEqual({ outcome });
  });

  it('stops waiting when the run aborts', async () => {
    const controller = new AbortController();
    const run = model({ backend_create_3d_job: [{ id: 'M3', status: 'queued' }] }, 500, controller.signal);
    controller.abort();
    const outcome = await run;
    expect(outcome.output.error).toMatchObject({ code: 'GENERATION_3D_CANCELLED', message: '已停止等待生成。', details: expect.objectContaining({ received: { jobId: 'M3', value: undefined } }) });
  });
});
