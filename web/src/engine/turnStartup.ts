// The facts a turn start needs before the harness session starts: the credits answer, the
// readiness answer and the path roots of the open project.
import { command } from '../bridge/command';
import { harnessCommand } from '../bridge/harnessCommands';
import type { BackendCommandConfig } from '../bridge/authSource';
import { isObject, type JsonObject } from '../stores/values';
import { readCreditsCached, readReadinessCached } from './backendLookups';
import { runSessionCommand, type TurnServices } from './liveSessions';
import type { TurnPerfLog } from './turnPerf';

export const PATH_ROOTS_UNAVAILABLE = 'Kiv path roots unavailable; continuing without SDK path checks.';

export interface StartupFacts {
  ledger?: JsonObject;
  readyPolicy?: JsonObject;
  roots?: { readRoots?: unknown; writeRoots?: unknown };
}

export function abortError(): Error {
  const error = new Error('The run was aborted.');
  error.name = 'AbortError';
  return error;
}

export function isAbortError(error: unknown): boolean {
  return error instanceof Error && error.name === 'AbortError';
}

export interface StartupSession {
  sessionId: string;
  sessionToken: string;
  resume?: string;
}

export interface StartupSources {
  backendConfig?: BackendCommandConfig;
  // The open project's folder as After Effects reports it now.
  projectFolder?: () => Promise<string | undefined>;
  // The folder known before, used when the report fails.
  knownFolder?: string;
}

export async function prepareTurnStartup(
  services: TurnServices,
  session: StartupSession,
  sources: StartupSources,
  perf: TurnPerfLog,
  gone: () => boolean,
): Promise<StartupFacts> {
  const { sessionId } = session;
  if (services.sessions.get(sessionId)?.sdkId || session.resume) {
    await runSessionCommand(sessionId, () =>
      perf.wait('harness.prepare', () =>
        harnessCommand('harness_prepare_turn', { sessionId, sessionToken: services.auth.accessToken() ?? session.sessionToken })),
    ).catch(() => undefined);
    if (gone()) throw abortError();
  }
  const config = sources.backendConfig;
  const credits = config ? perf.wait('backend.credits', () => readCreditsCached(config)) : Promise.resolve(undefined);
  const ready = config ? perf.wait('backend.ready', () => readReadinessCached(config)).catch(() => undefined) : Promise.resolve(undefined);
  const roots = (async () => {
    const resolved = sources.projectFolder
      ? await perf.wait('ae.project', () => sources.projectFolder!()).catch(() => undefined)
      : undefined;
    const folder = resolved ?? sources.knownFolder;
    if (gone()) return undefined;
    const args = folder ? { context: { aeProjectDirectory: folder } } : {};
    return perf.wait('path.roots', () => command('kiv_core_path_roots', args)).catch(() => {
      console.warn(PATH_ROOTS_UNAVAILABLE);
      return undefined;
    });
  })();
  const [ledger, readyPolicy, pathRoots] = await Promise.all([credits, ready, roots]);
  return {
    ledger: isObject(ledger) ? ledger : undefined,
    readyPolicy: isObject(readyPolicy) ? readyPolicy : undefined,
    roots: pathRoots,
  };
}
