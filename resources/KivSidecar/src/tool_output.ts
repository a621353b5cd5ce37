// A tool's answer as the model reads it: JSON text of at most 100,000 characters, with
// every image data URL taken out as "[image N]" and handed over as an image instead.
import { isObject, type Json } from "./json.js";

export const OUTPUT_LIMIT = 100_000;
const CUT_MARK = "…[output truncated]";

export interface ModelToolOutput {
  output: string;
  images: string[];
}

export function modelToolOutput(value: Json | undefined, firstImage = 1): ModelToolOutput {
  const images: string[] = [];
  const strip = (node: Json): Json => {
    if (typeof node === "string" && node.startsWith("data:image/")) {
      images.push(node);
      return `[image ${firstImage + images.length - 1}]`;
    }
    if (Array.isArray(node)) return node.map(strip);
    if (isObject(node)) {
      const copy: Record<string, Json> = {};
      for (const [key, item] of Object.entries(node)) copy[key] = strip(item);
      return copy;
    }
    return node;
  };
  let output = JSON.stringify(strip(value ?? null));
  if (output.length > OUTPUT_LIMIT) output = output.slice(0, OUTPUT_LIMIT - CUT_MARK.length) + CUT_MARK;
  return { output, images };
}

export function inputImage(dataUrl: string): Json {
  return { type: "input_image", image_url: dataUrl };
}
