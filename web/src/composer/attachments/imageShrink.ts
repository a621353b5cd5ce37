// Shrinking an image that is larger than its byte limit: smaller longest sides, PNG before
// JPEG for PNG sources, the first encoding within the limit wins.
export type ShrinkFailure = 'decode_failed' | 'too_large';

export interface ShrunkImage {
  file: File;
  transparencyRemoved: boolean;
}

// What shrinking needs of an image library (the browser's canvas in the page).
export interface ImageCodec {
  decode(file: File): Promise<{ width: number; height: number }>;
  // Encodes the decoded image scaled to width × height; JPEG is drawn on white.
  encode(width: number, height: number, type: 'image/png' | 'image/jpeg', quality?: number): Promise<Blob | null>;
  // Whether any pixel of the decoded image is not fully opaque.
  hasTransparency(): boolean;
}

export const TARGET_SIDES = [4096, 3072, 2048, 1536, 1024];
const JPEG_QUALITIES = [0.9, 0.8];

export class ShrinkError extends Error {
  constructor(readonly reason: ShrinkFailure) {
    super(reason);
  }
}

export const needsShrinking = (file: { type: string; size: number }, limit: number) =>
  file.type.startsWith('image/') && file.type !== 'image/gif' && file.type !== 'image/svg+xml' && file.size > limit;

function renamed(name: string, extension: string): string {
  const dot = name.lastIndexOf('.');
  return `${dot > 0 ? name.slice(0, dot) : name}.${extension}`;
}

export async function shrinkImage(file: File, limit: number, codec: ImageCodec): Promise<ShrunkImage> {
  if (!needsShrinking(file, limit)) return { file, transparencyRemoved: false };
  let size: { width: number; height: number };
  try {
    size = await codec.decode(file);
  } catch {
    throw new ShrinkError('decode_failed');
  }
  if (!(size.width > 0) || !(size.height > 0)) throw new ShrinkError('decode_failed');
  const longest = Math.max(size.width, size.height);
  const sides = [...new Set(TARGET_SIDES.map((side) => Math.min(side, longest)))];
  const formats: ('image/png' | 'image/jpeg')[] = file.type === 'image/png' ? ['image/png', 'image/jpeg'] : ['image/jpeg'];
  for (const type of formats) {
    for (const side of sides) {
      const scale = side / longest;
      const width = Math.max(1, Math.round(size.width * scale));
      const height = Math.max(1, Math.round(size.height * scale));
      for (const quality of type === 'image/png' ? [undefined] : JPEG_QUALITIES) {
        let blob: Blob | null;
        try {
          blob = await codec.encode(width, height, type, quality);
        } catch {
          throw new ShrinkError('decode_failed');
        }
        if (!blob || blob.size === 0 || blob.size > limit || blob.type !== type) continue;
        const extension = type === 'image/png' ? 'png' : 'jpg';
        return {
          file: new File([blob], renamed(file.name, extension), { type, lastModified: file.lastModified }),
          transparencyRemoved: type === 'image/jpeg' && file.type === 'image/png' && codec.hasTransparency(),
        };
      }
    }
  }
  throw new ShrinkError('too_large');
}

// The page's codec: the browser decodes and draws on a canvas.
export function canvasCodec(): ImageCodec {
  let bitmap: ImageBitmap | undefined;
  let transparent: boolean | undefined;
  const canvas = (width: number, height: number) => {
    const element = document.createElement('canvas');
    element.width = width;
    element.height = height;
    const context = element.getContext('2d');
    if (!context) throw new Error('no 2d context');
    return { element, context };
  };
  return {
    async decode(file) {
      bitmap = await createImageBitmap(file);
      return { width: bitmap.width, height: bitmap.height };
    },
    encode(width, height, type, quality) {
      const { element, context } = canvas(width, height);
      if (type === 'image/jpeg') {
        context.fillStyle = '#ffffff';
        context.fillRect(0, 0, width, height);
      }
      context.drawImage(bitmap as ImageBitmap, 0, 0, width, height);
      return new Promise((resolve) => element.toBlob(resolve, type, quality));
    },
    hasTransparency() {
      if (transparent !== undefined) return transparent;
      const source = bitmap as ImageBitmap;
      const { context } = canvas(source.width, source.height);
      context.drawImage(source, 0, 0);
      const pixels = context.getImageData(0, 0, source.width, source.height).data;
      transparent = false;
      for (let index = 3; index < pixels.length; index += 4) {
        if (pixels[index] < 255) {
          transparent = true;
          break;
        }
      }
      return transparent;
    },
  };
}
