// Values fixed when the page is built.
import { backendUrlOverride } from '../bridge/host';

declare const __KIV_BACKEND_URL__: string | undefined;

const BUILT_BACKEND_URL: string =
  typeof __KIV_BACKEND_URL__ === 'string' && __KIV_BACKEND_URL__ ? __KIV_BACKEND_URL__ : 'https://api.kiv.velmor.app';

// The backend every request goes to: the build's, or, on the development host's bridge,
// the tab's loopback `?backend=` address.
export function buildBackendUrl(): string {
  return backendUrlOverride() ?? BUILT_BACKEND_URL;
}

// The client identifier the page reports to the backend.
export const DESKTOP_CLIENT_ID = 'kiv-desktop';

// The client the desktop sign-in hand-off names; the core accepts no other.
export const DESKTOP_BRELO_CLIENT = 'kiv-desktop-brelo';

export const APP_VERSION = '0.10.0';
export const RELEASE_CHANNEL = 'alpha';
