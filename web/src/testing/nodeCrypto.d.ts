// The one Node.js function the page's unit tests use to check digests independently of
// the browser's crypto; the page itself never imports Node modules.
declare module 'node:crypto' {
  interface Hash {
    update(data: string, encoding?: 'utf8'): Hash;
    digest(encoding: 'base64url' | 'hex'): string;
  }
  export function createHash(algorithm: 'sha256'): Hash;
}
