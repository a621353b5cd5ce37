// The three refreshes of backend data the workspace keeps: the app configuration, the
// model catalogue and the product-state registration. None throws: each leaves a status.
import { failureText } from '../bridge/backendError';
import { getAppConfig, getModels, postAppConfigState, registerInstallation } from '../bridge/commands';
import { hasDesktopHost } from '../bridge/host';
import { translate } from '../texts/translate';
import { authSource } from '../bridge/authSource';
import { buildBackendConfig, needsNewSession, withSessionRetry } from '../stores/backendConfig';
import { APP_VERSION, DESKTOP_CLIENT_ID, RELEASE_CHANNEL } from '../stores/buildSettings';
import { currentLocale } from '../texts/languageStore';
import { readCatalogCache, writeCatalogCache } from '../stores/modelCatalogCache';
import { DEFAULT_MODEL_ID, modelDisplayName, normaliseModelId, type ModelCatalogEntry } from '../stores/modelId';
import type { WorkspaceSettings } from '../stores/settings';
import { isObject, nonBlank } from '../stores/values';
import type { WorkspaceStore } from './workspaceState';

const text = (key: string, params?: Record<string, unknown>) => translate(currentLocale(), key, params);

// One read of the app configuration that several refreshes share: the first caller starts
// it and every later caller gets the same answer, so the refreshes after a hydration ask
// the backend once.
export function sharedAppConfigRead(settings: WorkspaceSettings): () => Promise<unknown> {
  let read: Promise<unknown> | undefined;
  return () => (read ??= withSessionRetry(settings, (config) => getAppConfig(config)));
}

export async function refreshRemoteAppConfig(store: WorkspaceStore, readAppConfig = sharedAppConfigRead(store.getState().settings)): Promise<void> {
  const { settings } = store.getState();
  if (!settings.backendEnabled) {
    store.setState({ remoteAppConfig: undefined, remoteAppConfigStatus: { status: 'error', message: text('errors.appConfig.serverDisabled') } });
    return;
  }
  store.setState({ remoteAppConfigStatus: { status: 'loading', message: text('errors.appConfig.loading') } });
  try {
    const reply = await readAppConfig();
    if (reply === undefined) {
      store.setState({ remoteAppConfigStatus: { status: 'error', message: text('errors.appConfig.requiresDesktop') } });
    } else if (!isObject(reply)) {
      store.setState({ remoteAppConfigStatus: { status: 'error', message: text('errors.appConfig.invalid') } });
    } else {
      store.setState({ remoteAppConfig: reply, remoteAppConfigStatus: { status: 'ready', message: '' } });
    }
  } catch (error) {
    store.setState({ remoteAppConfig: undefined, remoteAppConfigStatus: { status: 'error', message: failureText(error) } });
  }
}

interface Catalogue {
  models: string[];
  entries: Record<string, ModelCatalogEntry>;
  defaultModel?: string;
}

function readCatalogue(reply: unknown): Catalogue {
  const source = isObject(reply) ? reply : {};
  const models: string[] = [];
  const entries: Record<string, ModelCatalogEntry> = {};
  for (const item of Array.isArray(source.data) ? source.data : []) {
    const id = isObject(item) && typeof item.id === 'string' ? item.id.trim() : '';
    if (!id || models.includes(id) || !isObject(item)) continue;
    models.push(id);
    entries[id] = {
      displayName: typeof item.displayName === 'string' ? item.displayName : '',
      description: typeof item.description === 'string' ? item.description : '',
    };
  }
  const stated = source.defaultModel === undefined ? undefined : normaliseModelId(source.defaultModel);
  return { models, entries, defaultModel: stated && models.includes(stated) ? stated : undefined };
}

function localDateTime(iso: string): string {
  return new Intl.DateTimeFormat(currentLocale(), { dateStyle: 'short', timeStyle: 'short' }).format(new Date(iso));
}

export async function refreshModelCatalog(store: WorkspaceStore, options: { readOnlyWorkspace?: boolean } = {}): Promise<void> {
  const start = store.getState();
  const config = buildBackendConfig(start.settings);
  const cache = readCatalogCache(config.baseUrl);
  const fallback = cache?.models ?? (start.availableModels.length > 0 ? start.availableModels : [start.settings.modelId || DEFAULT_MODEL_ID]);
  const previousSucceeded = start.modelCatalogStatus.status === 'ready';
  if (!start.settings.backendEnabled) {
    store.setState({
      availableModels: fallback,
      modelCatalogStatus: { status: 'error', message: text(cache ? 'errors.models.serverDisabledSaved' : 'errors.models.serverDisabled') },
    });
    return;
  }
  store.setState({ availableModels: fallback, modelCatalogStatus: { status: 'loading', message: text('errors.models.loading') } });
  try {
    const reply = await withSessionRetry(start.settings, (c) => getModels(c));
    if (reply === undefined) {
      store.setState({ modelCatalogStatus: { status: 'error', message: text('errors.models.requiresDesktop') }, modelCatalogRefreshedAt: Date.now() });
      return;
    }
    const catalogue = readCatalogue(reply);
    if (catalogue.models.length === 0) throw new Error(text('errors.models.offline'));
    const defaultModel = catalogue.defaultModel ?? catalogue.models[0];
    const state = store.getState();
    const settingsChanged = !catalogue.models.includes(state.settings.modelId);
    const settings: WorkspaceSettings = settingsChanged ? { ...state.settings, modelId: defaultModel } : state.settings;
    let switched = false;
    const sessions = state.sessions.map((session) => {
      const model = session.modelId || state.settings.modelId;
      if (catalogue.models.includes(model)) return session;
      switched = true;
      return { ...session, modelId: defaultModel, modelUnavailable: true };
    });
    const message = switched
      ? text('errors.models.switchedDefault', { model: modelDisplayName(defaultModel, catalogue.entries[defaultModel]) })
      : text('errors.models.loaded', { count: catalogue.models.length });
    store.setState({
      availableModels: catalogue.models,
      defaultModelId: defaultModel,
      modelCatalogEntries: catalogue.entries,
      sessions,
      settings,
      modelCatalogStatus: { status: 'ready', message },
      modelCatalogRefreshedAt: Date.now(),
    });
    writeCatalogCache({ backendBaseUrl: config.baseUrl, fetchedAt: new Date().toISOString(), ...catalogue, defaultModel });
    if (!options.readOnlyWorkspace && (switched || settingsChanged)) await state.saveWorkspace();
  } catch (error) {
    const message = cache
      ? text('errors.models.offlineSaved', { time: localDateTime(cache.fetchedAt) })
      : previousSucceeded
        ? text('errors.models.offlineLast')
        : needsNewSession(error)
          ? text('errors.models.signIn')
          : text('errors.models.offline');
    store.setState({ availableModels: fallback, modelCatalogStatus: { status: 'error', message }, modelCatalogRefreshedAt: Date.now() });
  }
}

// The platform the web view names; on Linux builds without one, "linux", as the core says.
export function reportedPlatform(nav: { userAgentData?: { platform?: string }; platform?: string } | undefined =
  typeof navigator === 'undefined' ? undefined : (navigator as never)): string {
  return nonBlank(nav?.userAgentData?.platform) ?? nonBlank(nav?.platform) ?? 'linux';
}

export interface ProductStateOptions {
  platform?: string;
  // The app configuration read, shared with the configuration refresh that runs beside it.
  readAppConfig?: () => Promise<unknown>;
}

export async function syncProductState(settings: WorkspaceSettings, options: ProductStateOptions = {}): Promise<void> {
  const { platform = reportedPlatform(), readAppConfig = sharedAppConfigRead(settings) } = options;
  if (!settings.backendEnabled || !hasDesktopHost() || !authSource().accessToken()) return;
  try {
    const registered = await withSessionRetry(settings, (config) =>
      registerInstallation(config, {
        deviceName: 'Kiv Desktop',
        appVersion: APP_VERSION,
        platform,
        channel: RELEASE_CHANNEL,
        metadata: { surface: DESKTOP_CLIENT_ID, backendBaseUrl: config.baseUrl, modelId: config.modelId },
      }),
    );
    if (registered === undefined) return;
    const appConfig = await readAppConfig();
    const source = isObject(appConfig) ? appConfig : {};
    const configVersion = nonBlank(source.version)?.trim();
    if (!configVersion) return;
    const metadata: Record<string, unknown> = {};
    for (const name of ['features', 'zindle', 'models']) if (isObject(source[name])) metadata[name] = source[name];
    await withSessionRetry(settings, (config) =>
      postAppConfigState(config, {
        configVersion,
        appVersion: APP_VERSION,
        channel: nonBlank(source.channel)?.trim() ?? RELEASE_CHANNEL,
        metadata,
      }),
    );
  } catch (error) {
    console.warn('Kiv: product state registration failed', failureText(error));
  }
}
