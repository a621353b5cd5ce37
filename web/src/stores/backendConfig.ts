// The configuration every backend call carries, and the one refresh-and-retry of a call
// the backend refused for want of a valid session.
import { isAuthFailureLoose } from '../bridge/backendError';
import { authSource, type BackendCommandConfig } from '../bridge/authSource';
import { buildBackendUrl } from './buildSettings';
import { resolveInstallationId } from './installationId';
import { DEFAULT_MODEL_ID } from './modelId';
import type { WorkspaceSettings } from './settings';

export const LOGIN_REQUIRED = 'Kiv login is required before calling Kiv-Server product APIs.';

export function buildBackendConfig(settings: WorkspaceSettings): BackendCommandConfig {
  const auth = authSource();
  const config: BackendCommandConfig = {
    imageReuseEnabled: settings.imageReuseEnabled !== false,
    baseUrl: buildBackendUrl() || settings.backendBaseUrl,
    installationId: resolveInstallationId(settings.installationId),
    modelId: settings.modelId || DEFAULT_MODEL_ID,
  };
  const access = auth.accessToken();
  const refresh = auth.refreshToken();
  if (access) config.authorizationToken = access;
  if (refresh) config.refreshToken = refresh;
  return config;
}

// The configuration sign-in and background work use: the build's backend, no settings.
export function defaultBackendConfig(partial: Partial<BackendCommandConfig> = {}): BackendCommandConfig {
  const auth = authSource();
  return {
    baseUrl: partial.baseUrl ?? buildBackendUrl(),
    authorizationToken: partial.authorizationToken ?? auth.accessToken(),
    refreshToken: partial.refreshToken ?? auth.refreshToken(),
    installationId: partial.installationId ?? resolveInstallationId(),
    modelId: partial.modelId ?? DEFAULT_MODEL_ID,
  };
}

const SESSION_FAILURE = /kiv_login_required|kiv_session_required|kiv_session_invalid|Kiv login is required|\b401\b/i;

export function needsNewSession(error: unknown): boolean {
  if (isAuthFailureLoose(error)) return true;
  const message = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
  return SESSION_FAILURE.test(message);
}

export async function withSessionRetry<T>(settings: WorkspaceSettings, call: (config: BackendCommandConfig) => Promise<T>): Promise<T> {
  const auth = authSource();
  if (!auth.accessToken()) throw new Error(LOGIN_REQUIRED);
  const config = buildBackendConfig(settings);
  try {
    return await call(config);
  } catch (error) {
    if (!needsNewSession(error) || !auth.refreshToken()) throw error;
    await auth.refreshSession(config);
    return call(buildBackendConfig(settings));
  }
}
