// The readiness check of the sign-in screen: whether Kiv-Server is reachable and offers
// the desktop hand-off.
import { hasDesktopHost } from '../bridge/bridge';
import { command } from '../bridge/command';
import { failureText } from '../bridge/backendError';
import type { BackendCommandConfig } from '../bridge/authSource';
import { isHandoffOffered, parseBreloIdentityConfig, type BreloIdentityConfig } from './breloIdentity';

export type Readiness =
  | { status: 'checking' }
  | { status: 'ok'; config: BreloIdentityConfig }
  // `key` is the text to show; `detail` the failure's own message, when there is one.
  | { status: 'error'; key: string; detail?: string; config?: BreloIdentityConfig };

export async function checkReadiness(config: BackendCommandConfig): Promise<Readiness> {
  if (!hasDesktopHost()) return { status: 'error', key: 'auth.ready.requiresDesktop' };
  let reply: unknown;
  try {
    reply = await command('backend_get_ready', { config });
  } catch (error) {
    return { status: 'error', key: 'auth.ready.serverUnavailable', detail: failureText(error) };
  }
  if (reply === undefined || reply === null) return { status: 'error', key: 'auth.ready.requiresDesktop' };
  const identity = parseBreloIdentityConfig(reply);
  if (!isHandoffOffered(identity)) return { status: 'error', key: 'auth.ready.breloUnavailable', config: identity };
  return { status: 'ok', config: identity };
}
