// The shipped panel in headless Chromium, loaded from its folder as a file page (as CEP
// loads it), with CEP's native object and cep.fs standing in: scripts go to the emulated
// host over an exposed function, and files are read synchronously from a loopback file
// server, since CEP's file reads are synchronous.
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';

const CHROMIUM_ARGS = ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
  '--disable-sync', '--no-first-run'];

const startFileServer = () =>
  new Promise((resolve) => {
    const server = http.createServer((req, res) => {
      const file = new URL(req.url, 'http://127.0.0.1').searchParams.get('path') ?? '';
      res.setHeader('Access-Control-Allow-Origin', '*');
      try {
        const data = fs.readFileSync(file, 'utf8');
        res.writeHead(200, { 'Content-Type': 'text/plain; charset=utf-8' });
        res.end(data);
      } catch {
        res.writeHead(404);
        res.end();
      }
    });
    server.listen(0, '127.0.0.1', () => resolve(server));
  });

export const openPanelInChromium = async ({ panelDir, userData, evalHostScript, aeVersion }) => {
  const files = await startFileServer();
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'kiv-panel-chromium-'));
  const context = await chromium.launchPersistentContext(profile, { executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS });
  const page = context.pages()[0] ?? (await context.newPage());
  await page.exposeFunction('__kivEvalScript', (script) => evalHostScript(script));
  await page.addInitScript(({ userDataUri, panelUri, hostEnvironment, filePort }) => {
    window.__adobe_cep__ = {
      evalScript: (script, callback) => window.__kivEvalScript(script).then(callback),
      getSystemPath: (kind) => (kind === 'userData' ? userDataUri : panelUri),
      getHostEnvironment: () => hostEnvironment,
    };
    window.cep = {
      fs: {
        NO_ERROR: 0,
        readFile(file) {
          const request = new XMLHttpRequest();
          request.open('GET', `http://127.0.0.1:${filePort}/?path=${encodeURIComponent(file)}`, false);
          request.send();
          return request.status === 200 ? { err: 0, data: request.responseText } : { err: 3, data: '' };
        },
      },
    };
  }, {
    userDataUri: pathToFileURL(userData).href,
    panelUri: pathToFileURL(panelDir).href,
    hostEnvironment: JSON.stringify({ appName: 'AEFT', appVersion: aeVersion }),
    filePort: files.address().port,
  });
  await page.goto(pathToFileURL(path.join(panelDir, 'index.html')).href);
  const close = async () => {
    await context.close();
    files.close();
    fs.rmSync(profile, { recursive: true, force: true });
  };
  return { page, close };
};

export const runPanelInChromium = async ({ panelDir, userData, evalHostScript, aeVersion }) => {
  const panel = await openPanelInChromium({ panelDir, userData, evalHostScript, aeVersion });
  process.on('SIGTERM', async () => {
    await panel.close();
    process.exit(0);
  });
  return panel;
};
