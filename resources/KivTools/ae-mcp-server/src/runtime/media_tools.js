// Tools that turn frames of a comp (saved by After Effects through the panel) or an audio
// file into media files with the ffmpeg and ffprobe the desktop hands over. Their files
// go to `renders/` of the project's files folder among the call's read roots, else of the
// saved project's `.kiv-files`; a rendered movie goes to `.kiv-files/renders` beside the
// saved project.
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { SHEET_TILES } from './catalogue.js';
import { errorEnvelope, okEnvelope } from './envelope.js';
import { withWholeFrames } from './frame_files.js';

const PROJECT_FILES_FOLDER = '.kiv-files';
const MAX_RENDER_FRAMES = 600;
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

const invalidView = (message, hint) => errorEnvelope('view_frames', 'INVALID_TOOL_ARGUMENTS', message, hint, 'recoverable');

// The tiles a view_frames call asks for, in sheet order: the reference, the frames as
// listed, then the range's evenly spaced frames (both ends included); times with
// target.comp when neither frames nor range is given, else the comp's frame at 0 s.
const plannedTiles = (args) => {
  const comp = args.target?.comp;
  const tiles = [];
  const reference = typeof args.reference === 'string' ? { image: args.reference } : args.reference;
  if (reference) tiles.push({ kind: 'reference', image: reference.image, label: reference.label });
  for (const [index, frame] of (args.frames ?? []).entries()) {
    const where = `frames[${index}]`;
    if (frame.image !== undefined) {
      if (frame.video !== undefined || frame.comp !== undefined || frame.time !== undefined) {
        return { refused: invalidView(`${where} names an image and also a comp, a video or a time.`, 'An image tile is {"image": path} with an optional label.') };
      }
      tiles.push({ kind: 'image', image: frame.image, label: frame.label });
    } else if (frame.video !== undefined) {
      if (frame.comp !== undefined || frame.time === undefined) {
        return { refused: invalidView(`${where} names a video ${frame.comp === undefined ? 'without a time' : 'and also a comp'}.`, 'A video tile is {"video": path, "time": seconds into it}.') };
      }
      tiles.push({ kind: 'video', video: frame.video, time: frame.time, label: frame.label });
    } else if (frame.time === undefined) {
      return { refused: invalidView(`${where} names no time, image or video.`, 'Give {"comp", "time"}, {"image"} or {"video", "time"}.') };
    } else {
      tiles.push({ kind: 'comp', comp: frame.comp ?? comp, time: frame.time, label: frame.label });
    }
  }
  if (args.range) {
    const { start, end, count } = args.range;
    if (end < start) return { refused: invalidView(`range ends at ${end} s, before its start at ${start} s.`, 'Give a start no later than the end.') };
    for (let i = 0; i < count; i++) {
      tiles.push({ kind: 'comp', comp: args.range.comp ?? comp, time: i === count - 1 ? end : start + ((end - start) * i) / (count - 1) });
    }
  }
  if (args.frames === undefined && args.range === undefined) {
    for (const time of args.times ?? [0]) tiles.push({ kind: 'comp', comp, time });
  }
  if (tiles.length > SHEET_TILES) {
    return { refused: invalidView(`view_frames shows at most ${SHEET_TILES} tiles, the reference counting as one; this call asks for ${tiles.length}.`,
      'Ask for fewer frames, or spread them over several calls.') };
  }
  return { tiles };
};

const PNG_SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
const JPEG_SIGNATURE = Buffer.from([0xff, 0xd8, 0xff]);

// Why a local file can not be a tile as it is, or null for a PNG or JPEG file.
const stillImageProblem = (file) => {
  let head;
  try {
    const fd = fs.openSync(file, 'r');
    try {
      head = Buffer.alloc(PNG_SIGNATURE.length);
      head = head.subarray(0, fs.readSync(fd, head, 0, head.length, 0));
    } finally {
      fs.closeSync(fd);
    }
  } catch {
    return `${file} does not exist or can not be read.`;
  }
  const starts = (signature) => head.length >= signature.length && head.subarray(0, signature.length).equals(signature);
  return starts(PNG_SIGNATURE) || starts(JPEG_SIGNATURE) ? null : `${file} is not a PNG or JPEG image.`;
};

// What the tiles show, for the answer's summary: the reference, comp names, then counts of
// the other tiles.
const tileSources = (tiles) => {
  const names = [...new Set(tiles.filter((tile) => tile.kind === 'comp').map((tile) => tile.source.comp.name))];
  const counted = (kind, one, many) => {
    const count = tiles.filter((tile) => tile.kind === kind).length;
    return count === 0 ? [] : [count === 1 ? one : `${count} ${many}`];
  };
  return [...counted('reference', 'the reference', 'references'), ...names, ...counted('image', 'an image', 'images'),
    ...counted('video', 'a video frame', 'video frames')].join(', ');
};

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

  // The tiles of a call as images: comp frames saved by one job per comp, video frames
  // taken out with ffmpeg, local images as they are; one tile is its own image, several
  // make a sheet.
  async viewFrames(args, readRoots) {
    const { tiles, refused } = plannedTiles(args);
    if (refused) return refused;
    for (const tile of tiles) {
      const problem = tile.image === undefined ? null : stillImageProblem(tile.image);
      if (problem) return invalidView(problem, 'Name a PNG or JPEG file that exists, by its absolute path.');
    }
    const outputDir = await this.framesFolder(readRoots);
    fs.mkdirSync(outputDir, { recursive: true });
    const groups = new Map();
    for (const tile of tiles.filter((entry) => entry.kind === 'comp')) {
      const key = JSON.stringify(tile.comp ?? null);
      if (!groups.has(key)) groups.set(key, { comp: tile.comp, tiles: [] });
      groups.get(key).tiles.push(tile);
    }
    for (const [index, group] of [...groups.values()].entries()) {
      const jobArgs = group.comp === undefined || group.comp === null ? {} : { target: { comp: group.comp } };
      const times = group.tiles.map((tile) => tile.time);
      const saved = await this.runJob('save_frames', { ...jobArgs, times, outputDir, prefix: `comp${index + 1}-frame-` });
      if (!saved.ok) return { ...saved, toolName: 'view_frames' };
      const comp = { id: saved.data.comp.id, name: saved.data.comp.name };
      group.tiles.forEach((tile, at) => Object.assign(tile, { time: saved.data.frames[at].time, path: saved.data.frames[at].path, source: { comp } }));
    }
    for (const [index, tile] of tiles.filter((entry) => entry.kind === 'video').entries()) {
      tile.path = path.join(outputDir, `video${index + 1}-frame.png`);
      const taken = await run(this.ffmpeg, ['-v', 'error', '-y', '-ss', String(tile.time), '-i', tile.video, '-frames:v', '1', tile.path]);
      if (taken.error) return toolFailure('view_frames', `ffmpeg could not read a frame of ${tile.video}: ${taken.stderr.trim()}`);
      if (!fs.existsSync(tile.path)) return invalidView(`${tile.video} has no frame at ${tile.time} s.`, 'Give a time within the video\'s duration.');
      tile.source = { video: tile.video };
    }
    for (const tile of tiles.filter((entry) => entry.image !== undefined)) {
      Object.assign(tile, { time: null, path: tile.image, source: tile.kind === 'reference' ? { reference: true } : { image: tile.image } });
    }
    let sheetPath = tiles[0].path;
    if (tiles.length > 1) {
      sheetPath = path.join(outputDir, 'sheet.png');
      const failed = await this.buildSheet(tiles.map((tile) => tile.path), sheetPath);
      if (failed) return failed;
    }
    const frames = tiles.map((tile) => ({ time: tile.time, path: tile.path, source: tile.source, ...(tile.label === undefined ? {} : { label: tile.label }) }));
    return okEnvelope('view_frames', `Rendered ${tiles.length} tile${tiles.length === 1 ? '' : 's'}: ${tileSources(tiles)}.`, { sheetPath, frames });
  }

  // One sheet of images in a grid of near-square shape, every tile scaled into the first
  // one's size keeping its aspect (padded in black), as ffmpeg's xstack needs equal tiles.
  // Null when it was made, else the envelope of the failure.
  async buildSheet(files, sheetPath) {
    const probe = await run(this.ffprobe, ['-v', 'error', '-select_streams', 'v:0', '-show_entries', 'stream=width,height', '-of', 'json', files[0]]);
    const size = probe.error ? undefined : JSON.parse(probe.stdout).streams?.[0];
    if (!size?.width || !size?.height) return toolFailure('view_frames', `ffprobe could not read the size of ${files[0]}: ${probe.stderr.trim()}`);
    const { width, height } = size;
    const columns = Math.ceil(Math.sqrt(files.length));
    const fit = `scale=${width}:${height}:force_original_aspect_ratio=decrease,pad=${width}:${height}:(ow-iw)/2:(oh-ih)/2:black,setsar=1,format=rgb24`;
    const graph = `${files.map((_, i) => `[${i}:v]${fit}[t${i}]`).join(';')};${files.map((_, i) => `[t${i}]`).join('')}`
      + `xstack=inputs=${files.length}:layout=${files.map((_, i) => `${(i % columns) * width}_${Math.floor(i / columns) * height}`).join('|')}:fill=black`;
    // Each input is one still: a "%" in its name is not a numbered sequence.
    const inputs = files.flatMap((file) => ['-f', 'image2', '-pattern_type', 'none', '-i', file]);
    const made = await run(this.ffmpeg, ['-v', 'error', '-y', ...inputs, '-filter_complex', graph, '-frames:v', '1', sheetPath]);
    return made.error ? toolFailure('view_frames', `ffmpeg could not build the sheet: ${made.stderr.trim()}`) : null;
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
