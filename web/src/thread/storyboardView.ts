// What the storyboard card and viewer show, worked out from the storyboard alone: its
// texts (always the Chinese ones), preview source, timings, element groups and zoom.
import { isObject, type JsonObject } from '../stores/values';
import { translate, type TextParams } from '../texts/translate';

// The storyboard views speak Chinese whatever the page's language.
export const storyboardText = (key: string, params?: TextParams) => translate('zh-CN', key, params);

export interface StoryboardComp {
  width: number;
  height: number;
  fps: number;
  durationFrames: number;
}

export interface StoryboardBeat {
  start: number;
  end: number;
  action: string;
}

export interface KeyShot {
  description: string;
  imagePath: string;
  aeReconstruction?: { effect: string; implementation: string }[];
}

export interface Storyboard {
  directory: string;
  title: string;
  image: string;
  format: 'svg' | 'jpeg' | 'png';
  stage?: 'line-art' | 'styleframe';
  comp?: StoryboardComp;
  palette: string[];
  beats: StoryboardBeat[];
  elements: { role: 'TITLE' | 'MEDIA' | 'RIG'; name: string }[];
  detailLevel?: 'rough' | 'standard' | 'detailed';
  keyShots: KeyShot[];
}

export type StoryboardStatus = 'pending' | 'confirmed' | 'revised' | 'superseded';

const compOf = (value: unknown): StoryboardComp | undefined => {
  if (!isObject(value)) return undefined;
  const { width, height, fps, durationFrames } = value;
  const numbers = typeof width === 'number' && typeof height === 'number' && typeof fps === 'number' && typeof durationFrames === 'number';
  return numbers ? { width, height, fps, durationFrames } : undefined;
};

// The payload has passed its rules already (the engine drops one that breaks them); this
// only gives it its type and defaults.
export function storyboardOf(payload: JsonObject): Storyboard {
  const list = <T>(value: unknown) => (Array.isArray(value) ? (value as T[]) : []);
  return {
    directory: String(payload.directory ?? ''),
    title: String(payload.title ?? ''),
    image: typeof payload.image === 'string' ? payload.image : '',
    format: payload.format as Storyboard['format'],
    stage: payload.stage as Storyboard['stage'],
    comp: compOf(payload.comp),
    palette: list<string>(payload.palette),
    beats: list<StoryboardBeat>(payload.beats),
    elements: list<Storyboard['elements'][number]>(payload.elements),
    detailLevel: payload.detailLevel as Storyboard['detailLevel'],
    keyShots: list<KeyShot>(payload.keyShots),
  };
}

// The inline image as an address: base64 for raster formats, the URI-encoded text for SVG.
export function inlineImageSource(storyboard: Pick<Storyboard, 'image' | 'format'>): string | undefined {
  if (storyboard.image === '') return undefined;
  if (storyboard.format === 'svg') return `data:image/svg+xml;charset=utf-8,${encodeURIComponent(storyboard.image)}`;
  return `data:image/${storyboard.format};base64,${storyboard.image}`;
}

// The card's preview: the first key shot as read from disk, else the inline image.
export function previewSource(storyboard: Storyboard, images: Readonly<Record<string, string>> | undefined): string | undefined {
  const first = storyboard.keyShots[0];
  const read = first && images ? images[first.imagePath] : undefined;
  return read ?? inlineImageSource(storyboard);
}

// One decimal without a trailing ".0".
export const oneDecimal = (value: number) => String(Math.round(value * 10) / 10);

export function metaLine(comp: StoryboardComp, beatCount: number): string {
  return storyboardText('thread.storyboard.meta', {
    seconds: oneDecimal(comp.durationFrames / comp.fps),
    width: comp.width,
    height: comp.height,
    fps: comp.fps,
    count: beatCount,
  });
}

export const beatTimes = (beat: StoryboardBeat, fps: number) => `${(beat.start / fps).toFixed(1)}–${(beat.end / fps).toFixed(1)}`;

export const STAGE_NAMES: Record<string, string> = { 'line-art': '线稿分镜', styleframe: '风格定稿' };
export const DETAIL_NAMES: Record<string, string> = { rough: '简略', standard: '标准', detailed: '详细' };

// How an answer to the storyboard reads on its card.
export function storyboardAnswerText(answer: string): string {
  if (answer.startsWith('Confirm storyboard')) return storyboardText('thread.storyboard.confirmationMessage');
  const revision = /^Revise storyboard: ([\s\S]*?)(?:\. Do not build[\s\S]*)?$/.exec(answer);
  const feedback = revision ? revision[1] : answer;
  return `${storyboardText('thread.userInput.answerLabel')} · ${feedback}`;
}

const ROLES = ['TITLE', 'MEDIA', 'RIG'] as const;

// The elements by role, in the fixed role order, each name without its role prefixes.
export function elementGroups(elements: Storyboard['elements']): { role: (typeof ROLES)[number]; names: string[] }[] {
  return ROLES.map((role) => ({
    role,
    names: elements.filter((element) => element.role === role).map((element) => element.name.replace(/^(?:(?:TITLE|MEDIA|RIG)_)+/i, '')),
  })).filter((group) => group.names.length > 0);
}

export const MIN_ZOOM = 0.1;
export const MAX_ZOOM = 8;
export const ZOOM_STEP = 1.25;

export const clampZoom = (zoom: number) => Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, zoom));

// The largest zoom, at most 1, that shows the whole content with 16 px on every side.
export function fitZoom(viewport: { width: number; height: number }, content: { width: number; height: number }): number {
  const width = Math.max(1, viewport.width);
  const height = Math.max(1, viewport.height);
  return Math.min(1, (width - 32) / content.width, (height - 32) / content.height);
}

// The path the viewer's copy link copies: the page file of a staged storyboard, else its folder.
export const storyboardCopyPath = (storyboard: Storyboard) => (storyboard.stage ? `${storyboard.directory}/storyboard.html` : storyboard.directory);
