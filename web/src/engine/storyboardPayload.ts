// The storyboard attached to a request for user input, accepted only when every field
// keeps to its rule; otherwise the request is an ordinary question.
import { isObject, type JsonObject } from '../stores/values';

const HASH = /^[0-9a-f]{64}$/;
const COLOUR = /^#[0-9a-f]{6}$/i;
const KEY_SHOT_PATH = /^(?:shots\/[a-z0-9-]+\.svg|styleframes\/[a-z0-9-]+\.png)$/;

const textUpTo = (value: unknown, limit: number) => typeof value === 'string' && value.length <= limit;
const integerIn = (value: unknown, low: number, high: number) =>
  Number.isInteger(value) && (value as number) >= low && (value as number) <= high;
const numberIn = (value: unknown, low: number, high: number) =>
  typeof value === 'number' && Number.isFinite(value) && value >= low && value <= high;
const listOf = (value: unknown, low: number, high: number, item: (entry: unknown) => boolean) =>
  Array.isArray(value) && value.length >= low && value.length <= high && value.every(item);
const absentOr = (value: unknown, test: (value: unknown) => boolean) => value === undefined || test(value);

function validComp(comp: unknown): comp is { durationFrames: number } {
  return (
    isObject(comp) && integerIn(comp.width, 1, 16384) && integerIn(comp.height, 1, 16384) &&
    numberIn(comp.fps, 1, 120) && integerIn(comp.durationFrames, 1, 1_000_000)
  );
}

function validBeat(beat: unknown, frames: number): boolean {
  return (
    isObject(beat) && integerIn(beat.start, 0, frames) && integerIn(beat.end, 1, frames) &&
    (beat.start as number) < (beat.end as number) && textUpTo(beat.action, 1000)
  );
}

function validKeyShot(shot: unknown): boolean {
  return (
    isObject(shot) && textUpTo(shot.description, 1000) && typeof shot.imagePath === 'string' &&
    KEY_SHOT_PATH.test(shot.imagePath) &&
    absentOr(shot.aeReconstruction, (entries) =>
      listOf(entries, 0, 30, (entry) => isObject(entry) && textUpTo(entry.effect, 1000) && textUpTo(entry.implementation, 1000)),
    )
  );
}

function validLayout(value: JsonObject): boolean {
  const present = ['comp', 'palette', 'beats', 'elements'].some((key) => value[key] !== undefined);
  if (!present) return true;
  if (!validComp(value.comp)) return false;
  const frames = value.comp.durationFrames;
  return (
    listOf(value.palette, 1, 12, (colour) => typeof colour === 'string' && COLOUR.test(colour)) &&
    listOf(value.beats, 1, 100, (beat) => validBeat(beat, frames)) &&
    absentOr(value.elements, (elements) =>
      listOf(elements, 1, 200, (element) =>
        isObject(element) && ['TITLE', 'MEDIA', 'RIG'].includes(element.role as string) && textUpTo(element.name, 120),
      ),
    )
  );
}

// The storyboard with its image defaulted to the empty text, or undefined when any rule fails.
export function readStoryboard(value: unknown): JsonObject | undefined {
  if (!isObject(value)) return undefined;
  const valid =
    textUpTo(value.directory, 4096) && textUpTo(value.title, 1000) &&
    typeof value.planHash === 'string' && HASH.test(value.planHash) &&
    absentOr(value.image, (image) => textUpTo(image, 700_000)) &&
    ['svg', 'jpeg', 'png'].includes(value.format as string) &&
    absentOr(value.stage, (stage) => stage === 'line-art' || stage === 'styleframe') &&
    absentOr(value.detailLevel, (level) => ['rough', 'standard', 'detailed'].includes(level as string)) &&
    absentOr(value.keyShots, (shots) => listOf(shots, 0, 100, validKeyShot)) &&
    validLayout(value);
  return valid ? { ...value, image: value.image ?? '' } : undefined;
}
