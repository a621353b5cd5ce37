// The one renewal of a refused session: a backend call that fails because the session is
// missing or refused is repeated once, with the tokens of a renewed session, when a refresh
// token exists. The configuration is built anew for the repeat so it carries them.
import { classifyFailure } from '../bridge/backendError';
import { authSource, type BackendCommandConfig } from '../bridge/authSource';

export async function retryWithNewSession<T>(
  configure: () => BackendCommandConfig,
  call: (config: BackendCommandConfig) => Promise<T>,
): Promise<T> {
  const auth = authSource();
  const config = configure();
  try {
    return await call(config);
  } catch (error) {
    if (classifyFailure(error) !== 'sign_in' || !auth.refreshToken()) throw error;
    await auth.refreshSession(config);
    return call(configure());
  }
}
