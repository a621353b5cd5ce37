import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// The page is served from the program's own origin; relative asset addresses keep it
// working under the desktop scheme and under the development host alike.
export default defineConfig({
  base: './',
  plugins: [react()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // Every script is a file of its own so that the policy's script hashes cover it.
    modulePreload: { polyfill: false },
  },
  test: {
    environment: 'node',
    include: ['src/**/*.test.ts'],
  },
});
