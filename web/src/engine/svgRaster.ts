// An SVG reference image drawn to PNG in the page. Only a standalone, static drawing is
// drawn: anything that could run script or fetch another resource is refused before the
// browser sees it.
export const SVG_NOT_STANDALONE = 'Reference SVG must be standalone and static, without scripts or external resources.';
export const SVG_NOT_DECODED = 'Could not decode reference SVG.';
export const SVG_DECODE_TIMED_OUT = 'SVG decoding timed out.';
export const SVG_NO_DIMENSIONS = 'Reference SVG has no image dimensions.';
export const RASTER_UNAVAILABLE = 'Image rasterization is unavailable.';
export const PNG_NOT_ENCODED = 'Could not encode reference PNG.';

export const SVG_DECODE_TIMEOUT_MS = 15_000;
export const MAX_RASTER_SIDE = 4096;

const SVG_NAMESPACE = 'http://www.w3.org/2000/svg';
const XML_DECLARATION = /^\uFEFF?\s*<\?xml\s[^>]*\?>/i;
const UNSAFE_MARKUP = [
  /<!/,
  /<\?/,
  /<\s*(?:[\w-]+:)?(?:script|foreignObject|image|use|style|set|animate[\w-]*)[\s/>]/i,
  /\son[\w-]*\s*=/i,
  /(?:^|[\s:])(?:href|src)\s*=/i,
  /url\s*\(/i,
  /@import/i,
];

function decodeStrictUtf8(bytes: Uint8Array): string {
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    throw new Error(SVG_NOT_STANDALONE);
  }
}

// The SVG text that may be drawn, or a refusal.
export function standaloneSvgText(bytes: Uint8Array): string {
  const text = decodeStrictUtf8(bytes).replace(XML_DECLARATION, '');
  if (UNSAFE_MARKUP.some((pattern) => pattern.test(text))) throw new Error(SVG_NOT_STANDALONE);
  const parsed = new DOMParser().parseFromString(text, 'image/svg+xml');
  const root = parsed.documentElement;
  if (parsed.getElementsByTagName('parsererror').length > 0 || root.localName !== 'svg' || root.namespaceURI !== SVG_NAMESPACE) {
    throw new Error(SVG_NOT_STANDALONE);
  }
  return text;
}

function loadImage(url: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    const timer = setTimeout(() => reject(new Error(SVG_DECODE_TIMED_OUT)), SVG_DECODE_TIMEOUT_MS);
    image.onload = () => {
      clearTimeout(timer);
      resolve(image);
    };
    image.onerror = () => {
      clearTimeout(timer);
      reject(new Error(SVG_NOT_DECODED));
    };
    image.src = url;
  });
}

function encodePng(canvas: HTMLCanvasElement): Promise<Blob> {
  return new Promise((resolve, reject) => {
    canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new Error(PNG_NOT_ENCODED))), 'image/png');
  });
}

export async function rasterizeReferenceSvg(bytes: Uint8Array): Promise<Uint8Array> {
  const text = standaloneSvgText(bytes);
  const url = URL.createObjectURL(new Blob([text], { type: 'image/svg+xml' }));
  try {
    const image = await loadImage(url);
    const width = image.naturalWidth;
    const height = image.naturalHeight;
    if (!width || !height) throw new Error(SVG_NO_DIMENSIONS);
    const scale = Math.min(1, MAX_RASTER_SIDE / Math.max(width, height));
    const canvas = document.createElement('canvas');
    canvas.width = Math.max(1, Math.round(width * scale));
    canvas.height = Math.max(1, Math.round(height * scale));
    const context = canvas.getContext('2d');
    if (!context) throw new Error(RASTER_UNAVAILABLE);
    context.drawImage(image, 0, 0, canvas.width, canvas.height);
    const png = await encodePng(canvas);
    return new Uint8Array(await png.arrayBuffer());
  } finally {
    URL.revokeObjectURL(url);
  }
}
