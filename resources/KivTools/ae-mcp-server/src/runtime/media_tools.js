// Tools that turn frames of a comp (saved by After Effects through the panel) or an audio
// file into media files with the ffmpeg and ffprobe the desktop hands over. Their files
// go to `renders/` of the project's files folder among the call's read roots, else of the
// saved project's `.kiv-files`; a rendered movie goes to `.kiv-files/renders` beside the
// saved project.
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { errorEnvelope, okEnvelope } from './envelope.js';
import { withWholeFrames } from './frame_files.js';

const PROJECT_FILES_FOLDER = '.kiv-files';
const MAX_RENDER_FRAMES = 600;
const MAX_VIEWED_FRAMES = 16;
const TOOL_OUTPUT_LIMIT = 16 * 1024 * 1024;

// A program's outcome; `stderr` falls back to the start failure (a missing program, say).
const run = (program, args) =>
  new Promise((resolve) => {
    execFile(program, args, { maxBuffer: TOOL_OUTPUT_LIMIT }, (error, stdout, stderr) =>
      resolve({ error, stdout, stderr: stderr.trim() === '' && error ? String(error.message) : stderr }));
  });

const stamp = () => new Date().toISOString().replace(/[:.]/g, '-');

const toolFailure = (tool, message) =>
  errorEnvelope(tool, 'MEDIA_TOOL_FAILED', message, 'Check that ffmpeg and ffprobe are available, then retry.', 'recoverable');

// The project's files folder among the read roots: the `.kiv-files` folder of a saved
// project, else the cached folder the desktop keeps for an unsaved one.
export const projectFilesRoot = (readRoots) => {
  if (!Array.isArray(readRoots)) return null;
  const roots = readRoots.filter((root) => typeof root === 'string' && root !== '');
  return roots.find((root) => path.basename(root) === PROJECT_FILES_FOLDER) ?? roots.find((root) => root.includes(`${path.sep}projects${path.sep}`)) ?? null;
};

const noFilesRoot = (tool) =>
  errorEnvelope(tool, 'PATH_OUTSIDE_ALLOWED_ROOTS', 'No project files folder is among the folders Kiv may use for this call.',
    'Open or save a project so Kiv has a project files folder, then retry.', 'fatal');

const unsavedProject = (tool) =>
  errorEnvelope(tool, 'PROJECT_NOT_SAVED', 'The open project is not saved, so it has no files folder for the frames.',
    'Save the project (save_project), then retry.', 'recoverable');

export class MediaTools {
  // `runJob(tool, args)` runs one After Effects job and answers its envelope.
  constructor({ runJob, env = process.env }) {
    this.runJob = withWholeFrames(runJob);
    this.ffmpeg = env.KIV_FFMPEG_PATH || 'ffmpeg';
    this.ffprobe = env.KIV_FFPROBE_PATH || 'ffprobe';
  }

  async saveFrames(tool, args, outputDir, frames) {
    const saved = await this.runJob('save_frames', { ...args, outputDir, frames });
    return saved.ok ? saved : { ...saved, toolName: tool };
  }

  // The project files folder among the read roots, else the saved project's own files
  // folder; null for an unsaved project when the call names none. A failed read answers
  // its envelope.
  async filesRoot(readRoots) {
    const root = projectFilesRoot(readRoots);
    if (root) return { root };
    const info = await this.runJob('get_project_info', {});
    if (!info.ok) return { failed: info };
    return { root: info.data.projectDirectory ? path.join(info.data.projectDirectory, PROJECT_FILES_FOLDER) : null };
  }

  // Where viewed frames go: `renders/` of the project files folder, else a private
  // temporary folder.
  async framesFolder(readRoots) {
    const { root } = await this.filesRoot(readRoots);
    if (root) return path.join(root, 'renders', `frames-${stamp()}`);
    return fs.mkdtempSync(path.join(os.tmpdir(), 'kiv-frames-'));
  }

  // The folder a review's frames go to, or the envelope that says why there is none.
  async reviewFolder(tool, readRoots, prefix) {
    const { root, failed } = await this.filesRoot(readRoots);
    if (failed) return { refused: { ...failed, toolName: tool } };
    if (!root) return { refused: unsavedProject(tool) };
    return { folder: path.join(root, 'renders', `${prefix}-${stamp()}`) };
  }

  // Frames at given times, each [{comp, time}] or target.comp with times; one comp's
  // frames are saved by one job. One frame is its own image; several make a sheet.
  async viewFrames(args, readRoots) {
    const wanted = Array.isArray(args.frames)
      ? args.frames.map((frame) => ({ comp: frame?.comp ?? args.target?.comp, time: frame?.time }))
      : (Array.isArray(args.times) ? args.times : [0]).map((time) => ({ comp: args.target?.comp, time }));
    if (wanted.length === 0 || wanted.length > MAX_VIEWED_FRAMES) {
      return errorEnvelope('view_frames', 'INVALID_TOOL_ARGUMENTS', `Ask for 1 to ${MAX_VIEWED_FRAMES} frames.`, 'Pass frames as [{"comp": {"id": …}, "time": seconds}].', 'recoverable');
    }
    const outputDir = await this.framesFolder(readRoots);
    const groups = new Map();
    for (const frame of wanted) {
      const key = JSON.stringify(frame.comp ?? null);
      if (!groups.has(key)) groups.set(key, { comp: frame.comp, times: [] });
      groups.get(key).times.push(frame.time);
    }
    const frames = [];
    for (const [index, group] of [...groups.values()].entries()) {
      const jobArgs = group.comp === undefined || group.comp === null ? {} : { target: { comp: group.comp } };
      const saved = await this.runJob('save_frames', { ...jobArgs, times: group.times, outputDir, prefix: `comp${index + 1}-frame-` });
      if (!saved.ok) return { ...saved, toolName: 'view_frames' };
      const comp = { id: saved.data.comp.id, name: saved.data.comp.name };
      for (const frame of saved.data.frames) frames.push({ time: frame.time, path: frame.path, source: { comp } });
    }
    let sheetPath = frames[0].path;
    if (frames.length > 1) {
      const columns = Math.ceil(Math.sqrt(frames.length));
      const rows = Math.ceil(frames.length / columns);
      sheetPath = path.join(outputDir, 'sheet.png');
      const inputs = frames.flatMap((frame) => ['-i', frame.path]);
      const layout = frames.map((_, i) => `${(i % columns) === 0 ? '0' : Array.from({ length: i % columns }, (_, c) => `w${c}`).join('+')}_${Math.floor(i / columns) === 0 ? '0' : Array.from({ length: Math.floor(i / columns) }, (_, r) => `h${r * columns}`).join('+')}`).join('|');
      const made = await run(this.ffmpeg, ['-v', 'error', '-y', ...inputs, '-filter_complex', `xstack=inputs=${frames.length}:layout=${layout}:fill=black`, '-frames:v', '1', sheetPath]);
      if (made.error) return toolFailure('view_frames', `ffmpeg could not build the sheet: ${made.stderr.trim()}`);
    }
    const names = [...new Set(frames.map((frame) => frame.source.comp.name))].join(', ');
    return okEnvelope('view_frames', `Rendered ${frames.length} frame${frames.length === 1 ? '' : 's'} of ${names}.`, { sheetPath, frames });
  }

  // One frame of a comp as a PNG file.
  async snapshotFrame(args, readRoots) {
    const viewed = await this.viewFrames({ target: args.target, times: [args.time ?? 0] }, readRoots);
    if (!viewed.ok) return { ...viewed, toolName: 'snapshot_frame' };
    const [frame] = viewed.data.frames;
    return okEnvelope('snapshot_frame', `Saved the frame at ${frame.time} s of ${frame.source.comp.name}.`,
      { pngPath: frame.path, time: frame.time, comp: frame.source.comp });
  }

  async reviewMotion(args, readRoots) {
    const { folder: outputDir, refused } = await this.reviewFolder('review_motion', readRoots, 'review');
    if (refused) return refused;
    const saved = await this.saveFrames('review_motion', args, outputDir, args.frames ?? 6);
    if (!saved.ok) return saved;
    return okEnvelope('review_motion', `Saved ${saved.data.frames.length} frames of ${saved.data.comp.name} for review.`,
      { comp: saved.data.comp, folder: outputDir, frames: saved.data.frames });
  }

  async snapshotSheet(args, readRoots) {
    const { folder: outputDir, refused } = await this.reviewFolder('snapshot_sheet', readRoots, 'sheet');
    if (refused) return refused;
    const count = Math.max(1, Math.min(36, Math.floor(args.frames ?? 9)));
    const saved = await this.saveFrames('snapshot_sheet', args, outputDir, count);
    if (!saved.ok) return saved;
    const columns = Math.ceil(Math.sqrt(count));
    const rows = Math.ceil(count / columns);
    const sheet = path.join(outputDir, 'sheet.png');
    const made = await run(this.ffmpeg, ['-v', 'error', '-y', '-i', path.join(outputDir, 'frame-%d.png'),
      '-vf', `tile=${columns}x${rows}`, '-frames:v', '1', sheet]);
    if (made.error) return toolFailure('snapshot_sheet', `ffmpeg could not build the sheet: ${made.stderr.trim()}`);
    return okEnvelope('snapshot_sheet', `Built a ${columns}x${rows} sheet of ${saved.data.comp.name}.`,
      { comp: saved.data.comp, sheetPath: sheet, columns, rows, frames: saved.data.frames });
  }

  async renderComp(args) {
    const info = await this.runJob('get_project_info', {});
    if (!info.ok) return { ...info, toolName: 'render_comp' };
    if (!info.data.projectDirectory) {
      return errorEnvelope('render_comp', 'PROJECT_NOT_SAVED', 'A render needs a saved project.', 'Save the project first.', 'recoverable');
    }
    const comp = await this.runJob('get_comp', args);
    if (!comp.ok) return { ...comp, toolName: 'render_comp' };
    const fps = args.fps ?? comp.data.comp.frameRate;
    const frames = Math.max(1, Math.min(MAX_RENDER_FRAMES, Math.round(comp.data.comp.duration * fps)));
    const folder = path.join(info.data.projectDirectory, PROJECT_FILES_FOLDER, 'renders');
    const framesDir = path.join(folder, `${comp.data.comp.name.replace(/[^A-Za-z0-9_-]/g, '_')}-${stamp()}`);
    const saved = await this.saveFrames('render_comp', args, framesDir, frames);
    if (!saved.ok) return saved;
    const movie = `${framesDir}.mp4`;
    const made = await run(this.ffmpeg, ['-v', 'error', '-y', '-framerate', String(fps), '-i', path.join(framesDir, 'frame-%d.png'),
      '-c:v', 'libx264', '-pix_fmt', 'yuv420p', movie]);
    if (made.error) return toolFailure('render_comp', `ffmpeg could not encode the movie: ${made.stderr.trim()}`);
    fs.rmSync(framesDir, { recursive: true, force: true });
    return okEnvelope('render_comp', `Rendered ${comp.data.comp.name} to ${movie}.`, { comp: comp.data.comp, outputPath: movie, frames, fps });
  }

  async analyzeAudio(args, readRoots) {
    const root = projectFilesRoot(readRoots);
    if (!root) return noFilesRoot('analyze_audio');
    const probe = await run(this.ffprobe, ['-v', 'error', '-print_format', 'json', '-show_format', '-show_streams', args.path]);
    if (probe.error) return toolFailure('analyze_audio', `ffprobe could not read ${args.path}: ${probe.stderr.trim()}`);
    const facts = JSON.parse(probe.stdout);
    const stream = (facts.streams ?? []).find((entry) => entry.codec_type === 'audio');
    if (!stream) return errorEnvelope('analyze_audio', 'INVALID_TOOL_ARGUMENTS', `${args.path} has no audio stream.`, 'Name an audio file.', 'fatal');
    const levels = await run(this.ffmpeg, ['-v', 'info', '-nostats', '-i', args.path, '-af', 'volumedetect', '-f', 'null', '-']);
    const level = (name) => {
      const found = new RegExp(`${name}:\\s*(-?[0-9.]+) dB`).exec(levels.stderr);
      return found ? Number(found[1]) : null;
    };
    const outputDir = path.join(root, 'renders', `audio-${stamp()}`);
    fs.mkdirSync(outputDir, { recursive: true });
    const waveform = path.join(outputDir, 'waveform.png');
    const drawn = await run(this.ffmpeg, ['-v', 'error', '-y', '-i', args.path, '-filter_complex', 'showwavespic=s=960x200', '-frames:v', '1', waveform]);
    if (drawn.error) return toolFailure('analyze_audio', `ffmpeg could not draw the waveform: ${drawn.stderr.trim()}`);
    return okEnvelope('analyze_audio', `Analyzed ${path.basename(args.path)}.`, {
      path: args.path,
      durationSeconds: Number(facts.format?.duration ?? stream.duration ?? 0),
      sampleRate: Number(stream.sample_rate),
      channels: stream.channels,
      codec: stream.codec_name,
      meanVolumeDb: level('mean_volume'),
      maxVolumeDb: level('max_volume'),
      waveformPath: waveform,
    });
  }
}
