// Which link targets agent text may carry. References into After Effects and local paths
// are kept (they become chips, never navigations); anything else must be a relative address
// or use a scheme of the safe list, or it becomes empty.
import { defaultUrlTransform } from 'react-markdown';
import { decodeUriOrRaw, isAbsoluteLocalPath } from './localPaths';

export const REFERENCE_SCHEME = 'kiv-ae-ref:';

export function threadUrlTransform(url: string): string {
  if (url.startsWith(REFERENCE_SCHEME)) return url;
  if (isAbsoluteLocalPath(decodeUriOrRaw(url))) return url;
  return defaultUrlTransform(url);
}

export type LinkTarget =
  | { kind: 'path'; path: string }
  | { kind: 'reference'; compName: string; layerName?: string }
  | { kind: 'external'; url: string }
  | { kind: 'link'; url: string }
  | { kind: 'empty' };

function referenceOf(url: string): LinkTarget | null {
  try {
    const value: unknown = JSON.parse(decodeURIComponent(url.slice(REFERENCE_SCHEME.length)));
    if (!value || typeof value !== 'object') return null;
    const { compName, layerName } = value as Record<string, unknown>;
    if (typeof compName !== 'string') return null;
    return { kind: 'reference', compName, ...(typeof layerName === 'string' && layerName ? { layerName } : {}) };
  } catch {
    return null;
  }
}

// What an already transformed link target shows as.
export function classifyLinkTarget(url: string | undefined): LinkTarget {
  if (!url) return { kind: 'empty' };
  const decoded = decodeUriOrRaw(url);
  if (isAbsoluteLocalPath(decoded)) return { kind: 'path', path: decoded };
  if (url.startsWith(REFERENCE_SCHEME)) return referenceOf(url) ?? { kind: 'empty' };
  if (/^(?:https?|mailto):/i.test(url)) return { kind: 'external', url };
  return { kind: 'link', url };
}
