import { describe, expect, it, vi } from 'vitest';
import { createThumbnailLoader, THUMBNAIL_UNAVAILABLE } from './thumbnailLoader';

const ready = (path: string) => ({ ok: true, dataUrl: `data:image/png;base64,${path}`, width: 4, height: 3 });

describe('thumbnail loader', () => {
  it('shares one call per request and vouches only for the session images', async () => {
    const call = vi.fn(async (request: Record<string, unknown>) => ready(String(request.path)));
    const loader = createThumbnailLoader(call);
    const request = { sessionId: 's', path: '/out/a.png', size: 128, projectDirectory: '/proj', sessionImages: ['/out/a.png'] };
    const [first, second] = await Promise.all([loader.load(request), loader.load(request)]);
    expect(first).toBe(second);
    expect(call).toHaveBeenCalledTimes(1);
    expect(call).toHaveBeenCalledWith({ path: '/out/a.png', maxSize: 128, aeProjectDirectory: '/proj', sessionImagePaths: ['/out/a.png'] });
    await loader.load({ sessionId: 's', path: '/elsewhere/b.png' });
    expect(call).toHaveBeenLastCalledWith({ path: '/elsewhere/b.png', maxSize: 256, sessionImagePaths: [] });
  });

  it('keeps the 64 most recently used thumbnails', async () => {
    const call = vi.fn(async (request: Record<string, unknown>) => ready(String(request.path)));
    const loader = createThumbnailLoader(call);
    const load = (index: number) => loader.load({ sessionId: 's', path: `/i/${index}.png` });
    for (let index = 0; index < 64; index += 1) await load(index);
    await load(0);
    await load(64);
    expect(loader.cached({ sessionId: 's', path: '/i/0.png' })).toBeDefined();
    expect(loader.cached({ sessionId: 's', path: '/i/1.png' })).toBeUndefined();
    expect(call).toHaveBeenCalledTimes(65);
  });

  it('does not keep failures, so the next request tries again', async () => {
    const call = vi.fn().mockResolvedValueOnce({ ok: false }).mockResolvedValueOnce(ready('x'));
    const loader = createThumbnailLoader(call);
    const request = { sessionId: 's', path: '/x.png' };
    await expect(loader.load(request)).rejects.toThrow(THUMBNAIL_UNAVAILABLE);
    await expect(loader.load(request)).resolves.toMatchObject({ width: 4, height: 3 });
  });
});
