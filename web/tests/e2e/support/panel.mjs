// A stand-in After Effects panel shipped in a temporary resource folder, for dev hosts
// started with --resource-dir, and where the core installs it for the test's user.
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';

export const PANEL_BUNDLE_ID = 'com.dorvane.bundle';

function write(path, text) {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, text);
}

// Lays out <dir>/resources/KivTools/ae-cep-extension; answers <dir>.
export function shipPanel(dir) {
  const panel = join(dir, 'resources/KivTools/ae-cep-extension');
  write(join(panel, 'CSXS/manifest.xml'), `<?xml version="1.0"?>\n<ExtensionManifest ExtensionBundleId="${PANEL_BUNDLE_ID}" Version="7.0">\n</ExtensionManifest>\n`);
  write(join(panel, 'index.html'), '<!doctype html><title>Kiv</title>\n');
  write(join(panel, 'main.js'), '// bridge\nconst CEP_BRIDGE_VERSION = "2.4.1";\n');
  write(join(panel, 'host.jsx'), '#include "host/session.jsx"\n');
  write(join(panel, 'lib/CSInterface.js'), 'function CSInterface() {}\n');
  write(join(panel, 'host/session.jsx'), 'var session = {};\n');
  return dir;
}

// Where the core installs the panel for a user whose roaming folder is `appData`.
export const installedPanel = (appData) => join(appData, 'Adobe/CEP/extensions', PANEL_BUNDLE_ID);
