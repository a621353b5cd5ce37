// A message's attachments made ready for its turn: every local copy checked, videos the
// prompt names by path added, everything but videos uploaded. Videos upload in the
// background once the user message exists.
import type { VideoInfo } from '../../bridge/commands/media';
import { command } from '../../bridge/command';
import { nonBlank, randomId } from '../../stores/values';
import { asAttachments, isVideo } from './attachmentRecord';
import type { ComposerAttachment } from '../../stores/composerRecords';
import { findAttachment } from './attachmentState';
import { requireLocalCopy, uploadAttachment } from './attachmentUpload';

export const MAX_PROMPT_VIDEOS = 2;

const VIDEO_END = /\.(mp4|mov|m4v|webm|avi|mkv)$/i;
const ABSOLUTE_START = /^(\/|[A-Za-z]:[\\/]|\\\\)/;
const QUOTED = /"([^"]+)"|'([^']+)'|“([^”]+)”|‘([^’]+)’/g;
// A bare absolute path: not after a word character, ".", ":", "/", "\" or "-"; not followed
// by a letter, digit or "_".
const BARE = /(?<![\w.:/\\-])(?:\/|[A-Za-z]:[\\/]|\\\\)[^\s"'“”‘’]*?\.(?:mp4|mov|m4v|webm|avi|mkv)(?![A-Za-z0-9_])/gi;

const isVideoPath = (text: string) => ABSOLUTE_START.test(text) && VIDEO_END.test(text);

// The distinct video paths a prompt names, quoted ones first, in order.
export function promptVideoCandidates(prompt: string): string[] {
  const found: string[] = [];
  const add = (text: string) => {
    if (isVideoPath(text) && !found.includes(text)) found.push(text);
  };
  for (const match of prompt.matchAll(QUOTED)) add(match[1] ?? match[2] ?? match[3] ?? match[4]);
  for (const match of prompt.matchAll(BARE)) add(match[0]);
  return found;
}


async function probe(path: string, attachmentPaths: string[]): Promise<VideoInfo | undefined> {
  return command('read_local_video_info', { path, attachmentPaths }).catch(() => undefined);
}

const positive = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : undefined);

// The composer's or queued message's copy carries the latest upload state of a video.
function withLatestUpload(attachment: ComposerAttachment): ComposerAttachment {
  const latest = findAttachment(attachment.id);
  if (!latest) return attachment;
  return { ...attachment, serverAttachmentId: latest.serverAttachmentId, uploadStatus: latest.uploadStatus, uploadError: latest.uploadError };
}

export async function prepareAttachments(list: readonly unknown[], prompt = ''): Promise<ComposerAttachment[]> {
  const attachments = asAttachments(list);
  for (const attachment of attachments) await requireLocalCopy(attachment);
  const videoPaths = attachments.filter((item) => isVideo(item) && nonBlank(item.localPath)).map((item) => item.localPath as string);
  const accepted: { path: string; info: VideoInfo }[] = [];
  for (const path of promptVideoCandidates(prompt)) {
    if (accepted.length >= MAX_PROMPT_VIDEOS) break;
    const info = await probe(path, videoPaths);
    if (info) accepted.push({ path, info });
  }
  const prepared: ComposerAttachment[] = [];
  for (const attachment of attachments) {
    if (!isVideo(attachment) || !attachment.localPath) {
      prepared.push(attachment);
      continue;
    }
    let video = attachment;
    if (positive(video.durationSeconds) === undefined || positive(video.fps) === undefined) {
      const info = await probe(video.localPath as string, videoPaths);
      video = {
        ...video,
        durationSeconds: positive(video.durationSeconds) ?? positive(info?.durationSeconds),
        fps: positive(video.fps) ?? positive(info?.fps),
      };
    }
    prepared.push(video);
  }
  const seen = new Set(videoPaths);
  for (const { path, info } of accepted) {
    const match = prepared.findIndex((item) => isVideo(item) && (item.localPath === path || item.localPath === info.matchingPath));
    if (match >= 0) {
      prepared[match] = { ...prepared[match], mentionedInPrompt: path };
      continue;
    }
    if (seen.has(path)) continue;
    seen.add(path);
    prepared.push({
      id: randomId(),
      name: info.name ?? path,
      type: info.type ?? 'video/mp4',
      size: info.size ?? 0,
      localPath: path,
      durationSeconds: positive(info.durationSeconds),
      fps: positive(info.fps),
      mentionedInPrompt: path,
      source: 'message',
    });
  }
  const ready: ComposerAttachment[] = [];
  for (const attachment of prepared) {
    if (isVideo(attachment)) ready.push(withLatestUpload(attachment));
    else if (attachment.serverAttachmentId) ready.push(attachment);
    else ready.push(await uploadAttachment(attachment.id, attachment));
  }
  return ready;
}

// After the user message exists: attached videos (not those the prompt named) upload in
// the background; failures stay on the attachment.
export function startVideoUploads(attachments: readonly unknown[]): void {
  const videos = asAttachments(attachments).filter((item) => isVideo(item) && item.localPath && item.source !== 'message' && !item.serverAttachmentId);
  void (async () => {
    for (const video of videos) await uploadAttachment(video.id, video).catch(() => undefined);
  })();
}
