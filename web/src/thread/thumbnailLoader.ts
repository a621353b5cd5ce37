// Image thumbnails read through the core: one call per distinct request at a time, and a
// page-wide cache of the 64 most recently used ready thumbnails.
import { hasDesktopHost } from '../bridge/bridge';
import { command } from '../bridge/command';

export const THUMBNAIL_CACHE_SIZE = 64;
export const DEFAULT_THUMBNAIL_SIZE = 256;
export const THUMBNAIL_UNAVAILABLE = 'thumbnail unavailable';

export interface Thumbnail {
  dataUrl: string;
  width: number;
  height: number;
}

export interface ThumbnailRequest {
  sessionId: string;
  path: string;
  size?: number;
  projectDirectory?: string;
  // The active session's images; a path among them is vouched for to the core.
  sessionImages?: readonly string[];
}

export type ThumbnailCall = (request: Record<string, unknown>) => Promise<unknown>;

const readThumbnail: ThumbnailCall = (request) => {
  if (!hasDesktopHost()) return Promise.reject(new Error(THUMBNAIL_UNAVAILABLE));
  return command('read_local_image_thumbnail', { request });
};

export function createThumbnailLoader(call: ThumbnailCall = readThumbnail) {
  const cache = new Map<string, Thumbnail>();
  const running = new Map<string, Promise<Thumbnail>>();

  return {
    cached(request: ThumbnailRequest): Thumbnail | undefined {
      return cache.get(cacheKey(request));
    },
    load(request: ThumbnailRequest): Promise<Thumbnail> {
      const key = cacheKey(request);
      const hit = cache.get(key);
      if (hit) {
        cache.delete(key);
        cache.set(key, hit);
        return Promise.resolve(hit);
      }
      const vouched = request.sessionImages?.includes(request.path) ? [request.path] : [];
      const callKey = JSON.stringify([key, request.projectDirectory ?? null, vouched]);
      const pending = running.get(callKey);
      if (pending) return pending;
      const body: Record<string, unknown> = {
        path: request.path,
        maxSize: request.size ?? DEFAULT_THUMBNAIL_SIZE,
        sessionImagePaths: vouched,
      };
      if (request.projectDirectory) body.aeProjectDirectory = request.projectDirectory;
      const promise = call(body)
        .then((answer) => {
          const value = (answer ?? {}) as Record<string, unknown>;
          if (value.ok !== true || typeof value.dataUrl !== 'string' || !value.dataUrl) throw new Error(THUMBNAIL_UNAVAILABLE);
          const thumbnail = { dataUrl: value.dataUrl, width: Number(value.width) || 0, height: Number(value.height) || 0 };
          cache.delete(key);
          cache.set(key, thumbnail);
          while (cache.size > THUMBNAIL_CACHE_SIZE) cache.delete(cache.keys().next().value as string);
          return thumbnail;
        })
        .finally(() => running.delete(callKey));
      running.set(callKey, promise);
      return promise;
    },
  };
}

function cacheKey(request: ThumbnailRequest): string {
  return `${request.sessionId}::${request.size ?? DEFAULT_THUMBNAIL_SIZE}::${request.path}`;
}

export const thumbnailLoader = createThumbnailLoader();
