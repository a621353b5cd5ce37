// The plugin marketplace that Kiv-Server publishes: the manifest is checked here, and each
// plugin entry becomes a marketplace entry with the install record the core receives. An
// entry that breaks a rule is left out and counted; a manifest that breaks one fails whole.
import { isObject, type JsonObject } from '../stores/values';
import { parseBoundedJson } from '../bridge/boundedDepth';

export interface PluginInstallLocation {
  source: string;
  expectedName: string;
  pluginPath?: string;
  gitRef?: string;
  gitSha?: string;
}

export interface MarketplaceEntry {
  name: string;
  displayName: string;
  description?: string;
  category?: string;
  author?: string;
  version?: string;
  iconUrl?: string;
  prompts: string[];
  hot: boolean;
  isNew: boolean;
  install: PluginInstallLocation;
}

export interface Marketplace {
  entries: MarketplaceEntry[];
  rejected: number;
}

export const INVALID_MANIFEST = 'Invalid marketplace manifest';

class EntryRejected extends Error {}

const reject = (reason: string): never => {
  throw new EntryRejected(reason);
};

const MANIFEST_NAME = /^[A-Za-z0-9][A-Za-z0-9._-]*$/;
const PLUGIN_NAME = /^[a-z][a-z0-9-]{0,127}$/;
const SSH_SHORT_FORM = /^git@[A-Za-z0-9.-]+:[A-Za-z0-9_./-]+$/;
const REPO_PART = /^[A-Za-z0-9._-]+$/;
// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u001f\u007f]/;
const WHITE_OR_CONTROL = /[\s\u0000-\u001f\u007f]/;
const SHA = /^[0-9a-fA-F]{40}$/;

// A git repository: the SSH short form as written, else an https or ssh URL without a
// password, query or fragment (and an https one without a user name).
export function checkGitRepository(value: unknown): string {
  if (typeof value !== 'string') return reject('Invalid plugin repository');
  const text = value.trim();
  if (text === '' || WHITE_OR_CONTROL.test(text)) return reject('Invalid plugin repository');
  if (SSH_SHORT_FORM.test(text)) return text;
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return reject('Invalid plugin repository');
  }
  const scheme = url.protocol;
  if (scheme !== 'https:' && scheme !== 'ssh:') return reject('Invalid plugin repository');
  if (url.password !== '' || text.includes('?') || text.includes('#')) return reject('Invalid plugin repository');
  if (scheme === 'https:' && url.username !== '') return reject('Invalid plugin repository');
  return text;
}

// A path inside a repository: relative, with plain segments only.
export function checkPluginPath(value: unknown): string {
  if (typeof value !== 'string') return reject('Invalid plugin path');
  let text = value.trim();
  if (text.startsWith('./')) text = text.slice(2);
  const broken =
    text === '' ||
    text.startsWith('/') ||
    text.includes('\\') ||
    text.includes(':') ||
    CONTROL.test(text) ||
    text.split('/').some((segment) => segment === '' || segment === '.' || segment === '..');
  return broken ? reject('Invalid plugin path') : text;
}

// "owner/name" of a GitHub repository, or undefined when the text has another form.
function githubRepository(value: unknown): { owner: string; name: string } | undefined {
  if (typeof value !== 'string') return undefined;
  const parts = value.split('/');
  if (parts.length !== 2 || value.includes(':')) return undefined;
  const [owner, name] = parts;
  const plain = (part: string) => REPO_PART.test(part) && part !== '.' && part !== '..';
  return plain(owner) && plain(name) ? { owner, name } : undefined;
}

function githubCloneUrl(value: unknown): string {
  const repository = githubRepository(value);
  if (!repository) return reject('Invalid GitHub repository');
  const name = repository.name.endsWith('.git') ? repository.name.slice(0, -4) : repository.name;
  return `https://github.com/${repository.owner}/${name}.git`;
}

function checkGitRef(value: unknown): string {
  if (typeof value !== 'string' || value.trim() === '' || value.startsWith('-') || WHITE_OR_CONTROL.test(value)) {
    return reject('Invalid git ref');
  }
  return value;
}

function optionalText(entry: JsonObject, key: string): string | undefined {
  const value = entry[key];
  if (value === undefined || value === null) return undefined;
  return typeof value === 'string' ? value : reject(`Invalid ${key}`);
}

function objectSourceInstall(source: JsonObject, install: PluginInstallLocation): void {
  const kind = source.source;
  if (kind === 'github') {
    install.source = githubCloneUrl(source.repo);
  } else if (kind === 'url' || kind === 'git-subdir') {
    install.source =
      kind === 'git-subdir' && githubRepository(source.url) ? githubCloneUrl(source.url) : checkGitRepository(source.url);
  } else {
    reject('Unsupported plugin source');
  }
  if (source.path !== undefined && source.path !== null) install.pluginPath = checkPluginPath(source.path);
  else if (kind === 'git-subdir') reject('Missing plugin path');
  if (source.ref !== undefined && source.ref !== null) install.gitRef = checkGitRef(source.ref);
  if (source.sha !== undefined && source.sha !== null) {
    if (typeof source.sha !== 'string' || !SHA.test(source.sha)) reject('Invalid git sha');
    install.gitSha = source.sha as string;
  }
}

interface ManifestFrame {
  repository: unknown;
  pluginRoot?: string;
}

function textSourceInstall(source: string, frame: ManifestFrame, install: PluginInstallLocation): void {
  install.source = checkGitRepository(frame.repository);
  if (source === '.' || source === './') return;
  const rooted = source.startsWith('./') || frame.pluginRoot === undefined;
  install.pluginPath = checkPluginPath(rooted ? source : `${frame.pluginRoot}/${source}`);
}

function firstPrompts(value: unknown): string[] {
  if (!Array.isArray(value)) return [];
  return value.filter((prompt): prompt is string => typeof prompt === 'string' && prompt.trim() !== '').slice(0, 3);
}

function parseEntry(raw: unknown, frame: ManifestFrame, seen: Set<string>): MarketplaceEntry {
  if (!isObject(raw)) return reject('Invalid plugin entry');
  const name = typeof raw.name === 'string' ? raw.name.trim() : '';
  if (name === 'kiv' || !PLUGIN_NAME.test(name) || seen.has(name)) reject('Invalid plugin name');
  seen.add(name);
  const install: PluginInstallLocation = { source: '', expectedName: name };
  if (typeof raw.source === 'string') textSourceInstall(raw.source, frame, install);
  else if (isObject(raw.source)) objectSourceInstall(raw.source, install);
  else reject('Unsupported plugin source');
  const kiv = raw.kiv === undefined || raw.kiv === null ? {} : isObject(raw.kiv) ? raw.kiv : reject('Invalid kiv object');
  const author = raw.author === undefined || raw.author === null ? {} : isObject(raw.author) ? raw.author : reject('Invalid author');
  const iconUrl = optionalText(kiv, 'iconUrl');
  if (iconUrl !== undefined && !isHttpsUrl(iconUrl)) reject('Invalid icon URL');
  const displayName = optionalText(raw, 'displayName');
  const category = optionalText(raw, 'category');
  return {
    name,
    displayName: optionalText(kiv, 'displayName') ?? displayName ?? name,
    description: optionalText(raw, 'description'),
    category: optionalText(kiv, 'category') ?? category,
    author: optionalText(author, 'name'),
    version: optionalText(raw, 'version'),
    iconUrl,
    prompts: firstPrompts(kiv.prompts),
    hot: kiv.hot === true,
    isNew: kiv.isNew === true,
    install,
  };
}

function isHttpsUrl(text: string): boolean {
  try {
    return new URL(text).protocol === 'https:';
  } catch {
    return false;
  }
}

function manifestObject(manifest: unknown): JsonObject {
  let value = manifest;
  if (typeof value === 'string') {
    try {
      value = parseBoundedJson(value);
    } catch {
      throw new Error(INVALID_MANIFEST);
    }
  }
  if (!isObject(value)) throw new Error(INVALID_MANIFEST);
  const { name, owner, plugins, metadata, kiv } = value;
  const valid =
    typeof name === 'string' &&
    MANIFEST_NAME.test(name) &&
    !name.includes('..') &&
    isObject(owner) &&
    typeof owner.name === 'string' &&
    owner.name.trim() !== '' &&
    Array.isArray(plugins) &&
    (metadata === undefined || (isObject(metadata) && (metadata.pluginRoot === undefined || typeof metadata.pluginRoot === 'string'))) &&
    (kiv === undefined || isObject(kiv));
  if (!valid) throw new Error(INVALID_MANIFEST);
  return value;
}

// The manifest (an object or its JSON text) → its valid entries, in order.
export function parseMarketplace(manifest: unknown): Marketplace {
  const value = manifestObject(manifest);
  const metadata = isObject(value.metadata) ? value.metadata : {};
  const kiv = isObject(value.kiv) ? value.kiv : {};
  const frame: ManifestFrame = {
    repository: kiv.repository,
    pluginRoot: typeof metadata.pluginRoot === 'string' ? metadata.pluginRoot : undefined,
  };
  const seen = new Set<string>();
  const entries: MarketplaceEntry[] = [];
  let rejected = 0;
  for (const raw of value.plugins as unknown[]) {
    try {
      entries.push(parseEntry(raw, frame, seen));
    } catch (error) {
      if (!(error instanceof EntryRejected)) throw error;
      rejected += 1;
    }
  }
  return { entries, rejected };
}
