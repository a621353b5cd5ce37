import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { defineConfig, type Plugin } from 'vite';
import react from '@vitejs/plugin-react';

const require = createRequire(import.meta.url);

function packageFile(name: string, file: string): Buffer {
  return readFileSync(join(dirname(require.resolve(`${name}/package.json`)), file));
}

// The three fonts and their licences travel inside the page, under stable names that the
// entry document preloads and the style sheet's font faces name.
const FONT_FILES: readonly { from: [string, string]; to: string }[] = [
  { from: ['@fontsource-variable/geist', 'files/geist-latin-wght-normal.woff2'], to: 'fonts/geist-latin-variable.woff2' },
  {
    from: ['@fontsource-variable/jetbrains-mono', 'files/jetbrains-mono-latin-wght-normal.woff2'],
    to: 'fonts/jetbrains-mono-latin-variable.woff2',
  },
  {
    from: ['@fontsource-variable/material-symbols-outlined', 'files/material-symbols-outlined-latin-wght-normal.woff2'],
    to: 'fonts/material-symbols-outlined-variable.woff2',
  },
  { from: ['@fontsource-variable/geist', 'LICENSE'], to: 'fonts/licenses/Geist-LICENSE.txt' },
  { from: ['@fontsource-variable/jetbrains-mono', 'LICENSE'], to: 'fonts/licenses/JetBrains-Mono-OFL.txt' },
  { from: ['@fontsource-variable/material-symbols-outlined', 'LICENSE'], to: 'fonts/licenses/Material-Symbols-LICENSE.txt' },
];

const FONT_NOTE = `# Fonts

- Geist (variable, Latin subset), SIL Open Font License 1.1: licenses/Geist-LICENSE.txt
- JetBrains Mono (variable, Latin subset), SIL Open Font License 1.1: licenses/JetBrains-Mono-OFL.txt
- Material Symbols Outlined (variable), Apache License 2.0: licenses/Material-Symbols-LICENSE.txt

All three come from their npm font packages and are served from the program itself.
`;

function bundledFonts(): Plugin {
  return {
    name: 'kiv-bundled-fonts',
    apply: 'build',
    generateBundle() {
      for (const file of FONT_FILES) {
        this.emitFile({ type: 'asset', fileName: file.to, source: packageFile(...file.from) });
      }
      this.emitFile({ type: 'asset', fileName: 'fonts/README.md', source: FONT_NOTE });
    },
  };
}

// The page is served from the program's own origin; relative asset addresses keep it
// working under the desktop scheme and under the development host alike.
export default defineConfig({
  base: './',
  plugins: [react(), bundledFonts()],
  define: {
    __KIV_BACKEND_URL__: JSON.stringify(process.env.KIV_BACKEND_URL ?? ''),
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // Every script is a file of its own so that the policy's script hashes cover it.
    modulePreload: { polyfill: false },
  },
  test: {
    environment: 'node',
    // Generous bounds: the suite must pass on a loaded two-core machine, not only a fast one.
    testTimeout: 30000,
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx', 'scripts/**/*.test.mjs'],
    setupFiles: ['src/testing/workspaceStoreAssembly.ts'],
  },
});
