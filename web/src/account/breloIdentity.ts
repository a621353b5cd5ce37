// What the readiness reply says about the sign-in service, and the one rule every address
// of that service passes before the page opens it.
import { isObject } from '../stores/values';

// The sign-in service of this build: only https addresses on this origin are opened.
export const SIGN_IN_SERVICE_ORIGIN = 'https://id.brelo.app';
export const ACCOUNT_PAGE_PATH = '/realms/brelo/account';

// The address written out again when it parses, is https and lies on the sign-in service.
export function acceptPortalUrl(value: unknown, origin: string = SIGN_IN_SERVICE_ORIGIN): string | undefined {
  if (typeof value !== 'string') return undefined;
  let url: URL;
  try {
    url = new URL(value);
  } catch {
    return undefined;
  }
  return url.protocol === 'https:' && url.origin === origin ? url.toString() : undefined;
}

export function accountPageUrl(): string {
  return new URL(ACCOUNT_PAGE_PATH, SIGN_IN_SERVICE_ORIGIN).toString();
}

export type AuthEntryMode = 'legacy' | 'dual' | 'brelo-default';

export interface BreloIdentityConfig {
  enabled: boolean;
  configured: boolean;
  authEntryMode: AuthEntryMode;
  autoProvision: boolean;
  registrationAvailable: boolean;
  issuer?: string;
  accountUrl?: string;
}

const MODES: readonly string[] = ['legacy', 'dual', 'brelo-default'];

// `identity.brelo` of the readiness reply; a missing or non-object level reads as empty.
export function parseBreloIdentityConfig(ready: unknown): BreloIdentityConfig {
  const identity = isObject(ready) && isObject(ready.identity) ? ready.identity : {};
  const brelo = isObject(identity.brelo) ? identity.brelo : {};
  const enabled = brelo.enabled === true;
  const configured = brelo.configured === true;
  const mode = typeof brelo.authEntryMode === 'string' ? brelo.authEntryMode.trim() : '';
  const config: BreloIdentityConfig = {
    enabled,
    configured,
    authEntryMode: MODES.includes(mode) ? (mode as AuthEntryMode) : enabled && configured ? 'dual' : 'legacy',
    autoProvision: brelo.autoProvision === true,
    registrationAvailable: brelo.registrationAvailable === true,
  };
  const issuer = acceptPortalUrl(brelo.issuer);
  if (issuer) config.issuer = issuer;
  const accountUrl = acceptPortalUrl(brelo.accountUrl);
  if (accountUrl) config.accountUrl = accountUrl;
  return config;
}

export function isHandoffOffered(config: BreloIdentityConfig | undefined): boolean {
  return !!config && config.enabled && config.configured && config.authEntryMode !== 'legacy';
}
