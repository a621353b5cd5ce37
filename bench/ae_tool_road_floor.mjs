// The floor of an After Effects tool call's road: the same hops as core → runtime → panel →
// runtime → core (a line over pipes, a long poll over a kept-alive loopback HTTP connection,
// a report that asks for the next job), between two Node processes that do no other work.
// The relay prints "ready" once the panel polls, then answers every line on its standard
// input with the same line, carried to the panel and back.
import http from 'node:http';
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';

const send = (res, status, text) => {
  res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text ?? '') });
  res.end(text);
};

const readBody = (req) =>
  new Promise((resolve) => {
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
  });

if (process.argv[2] === 'panel') {
  const agent = new http.Agent({ keepAlive: true });
  const port = Number(process.argv[3]);
  const exchange = (method, path, body) =>
    new Promise((resolve, reject) => {
      const headers = body === undefined ? {} : { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) };
      const request = http.request({ host: '127.0.0.1', port, method, path, headers, agent }, (response) => {
        const chunks = [];
        response.on('data', (chunk) => chunks.push(chunk));
        response.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
      });
      request.on('error', reject);
      request.end(body);
    });
  let job = await exchange('GET', '/next');
  for (;;) job = await exchange('POST', '/result', job);
} else {
  const queue = [];
  let poll = null;
  const handOver = () => {
    if (poll && queue.length > 0) {
      const res = poll;
      poll = null;
      send(res, 200, queue.shift());
    }
  };
  let ready = false;
  const server = http.createServer(async (req, res) => {
    if (req.method === 'POST') process.stdout.write(`${await readBody(req)}\n`);
    else req.resume();
    poll = res;
    if (!ready) {
      ready = true;
      process.stdout.write('ready\n');
    }
    handOver();
  });
  server.listen(0, '127.0.0.1', () => {
    const panel = spawn(process.execPath, [new URL(import.meta.url).pathname, 'panel', String(server.address().port)], { stdio: 'ignore' });
    process.stdin.on('end', () => {
      panel.kill();
      process.exit(0);
    });
    createInterface({ input: process.stdin }).on('line', (line) => {
      queue.push(line);
      handOver();
    });
  });
}
