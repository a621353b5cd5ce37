// The loopback HTTP bridge the After Effects panel polls for jobs. Every request must
// carry the per-start token, name this exact host and port, and come from no origin, an
// opaque ("null") origin or a file page: the panel's own. Anything else is refused before
// its body is read.
import http from 'node:http';
import { createHash, randomBytes, timingSafeEqual } from 'node:crypto';
import { BRIDGE_PROTOCOL } from './bridge_files.js';

export const MAX_BODY_BYTES = 64 * 1024 * 1024;
export const LONG_POLL_MS = 25000;

const digest = (text) => createHash('sha256').update(text, 'utf8').digest();

// Compares digests so neither the content nor the length of the token leaks by timing.
const tokenMatches = (header, token) => {
  if (typeof header !== 'string' || !header.startsWith('Bearer ')) return false;
  return timingSafeEqual(digest(header.slice(7)), digest(token));
};

const panelOrigin = (origin) => origin === undefined || origin === 'null' || origin.startsWith('file:');

export const newBridgeToken = () => randomBytes(32).toString('hex');

export const startBridgeServer = ({ broker, token, runtimeVersion, log, longPollMs = LONG_POLL_MS }) =>
  new Promise((resolve, reject) => {
    let port = 0;
    const send = (res, status, body, origin) => {
      const headers = { 'Cache-Control': 'no-store' };
      if (origin !== undefined) {
        headers['Access-Control-Allow-Origin'] = origin;
        headers.Vary = 'Origin';
      }
      if (body === undefined) {
        res.writeHead(status, headers);
        res.end();
        return;
      }
      const text = JSON.stringify(body);
      headers['Content-Type'] = 'application/json; charset=utf-8';
      headers['Content-Length'] = Buffer.byteLength(text);
      res.writeHead(status, headers);
      res.end(text);
    };

    const readJson = (req, res, origin) =>
      new Promise((done) => {
        const declared = Number(req.headers['content-length'] ?? 0);
        if (declared > MAX_BODY_BYTES) {
          // The body is never read, so the connection cannot carry another request.
          res.setHeader('Connection', 'close');
          send(res, 413, { error: 'body too large' }, origin);
          res.on('finish', () => req.socket.destroy());
          return done(undefined);
        }
        const chunks = [];
        let size = 0;
        let refused = false;
        req.on('data', (chunk) => {
          if (refused) return;
          size += chunk.length;
          if (size > MAX_BODY_BYTES) {
            refused = true;
            res.setHeader('Connection', 'close');
            send(res, 413, { error: 'body too large' }, origin);
            req.destroy();
            done(undefined);
            return;
          }
          chunks.push(chunk);
        });
        req.on('end', () => {
          if (refused) return;
          try {
            done(JSON.parse(Buffer.concat(chunks).toString('utf8') || '{}'));
          } catch {
            send(res, 400, { error: 'invalid JSON' }, origin);
            done(undefined);
          }
        });
        req.on('error', () => done(undefined));
      });

    // A long poll: the next job once there is one, or no content after longPollMs.
    const answerNextJob = async (res, origin) => {
      const job = await broker.takeNext(longPollMs, (onClose) => res.on('close', onClose));
      if (res.writableEnded || res.destroyed) return;
      if (!job) {
        send(res, 204, undefined, origin);
        return;
      }
      send(res, 200, { jobId: job.jobId, tool: job.tool, args: job.args, deadlineAt: job.deadlineAt, ...job.meta }, origin);
    };

    const server = http.createServer(async (req, res) => {
      const origin = req.headers.origin;
      if (req.headers.host !== `127.0.0.1:${port}` || !panelOrigin(origin)) {
        send(res, 403, { error: 'forbidden' });
        req.resume();
        return;
      }
      if (req.method === 'OPTIONS') {
        res.setHeader('Access-Control-Allow-Methods', 'GET, POST');
        res.setHeader('Access-Control-Allow-Headers', 'Authorization, Content-Type');
        res.setHeader('Access-Control-Max-Age', '600');
        send(res, 204, undefined, origin);
        return;
      }
      if (!tokenMatches(req.headers.authorization, token)) {
        send(res, 401, { error: 'unauthorized' }, origin);
        req.resume();
        return;
      }
      const url = req.url.split('?')[0];
      if (req.method === 'POST' && url === '/v1/hello') {
        const body = await readJson(req, res, origin);
        if (body === undefined) return;
        broker.hello = {
          panelVersion: typeof body.panelVersion === 'string' ? body.panelVersion : null,
          protocol: typeof body.protocol === 'string' ? body.protocol : null,
          aeVersion: typeof body.aeVersion === 'string' ? body.aeVersion : null,
        };
        broker.markSeen();
        log(`panel connected (panel ${broker.hello.panelVersion}, AE ${broker.hello.aeVersion})`);
        send(res, 200, { ok: true, protocol: BRIDGE_PROTOCOL, runtimeVersion }, origin);
        return;
      }
      if (req.method === 'GET' && url === '/v1/next') {
        req.resume();
        await answerNextJob(res, origin);
        return;
      }
      if (req.method === 'POST' && url === '/v1/result') {
        const body = await readJson(req, res, origin);
        if (body === undefined) return;
        const envelope = body.envelope;
        if (typeof body.jobId !== 'string' || envelope === null || typeof envelope !== 'object') {
          send(res, 400, { error: 'jobId and envelope are required' }, origin);
          return;
        }
        const taken = broker.complete(body.jobId, envelope);
        // With `next`, the receipt of a taken result is the panel's next poll: it is open
        // before the caller has the envelope, so a call that follows at once finds it.
        if (taken && body.next === true) {
          await answerNextJob(res, origin);
          return;
        }
        // The envelope's way back to the caller is settled first: the panel's receipt waits
        // for the next turn, so its write never comes before the caller's answer.
        setImmediate(() => send(res, taken ? 200 : 404, { ok: taken }, origin));
        return;
      }
      req.resume();
      send(res, 404, { error: 'not found' }, origin);
    });
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      port = server.address().port;
      resolve({ server, port });
    });
  });
