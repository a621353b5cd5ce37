import { describe, expect, it } from 'vitest';
import { rendererErrorLine } from './errorReport';

function parse(line: string) {
  expect(line.startsWith('KIV_RENDERER_ERROR ')).toBe(true);
  return JSON.parse(line.slice('KIV_RENDERER_ERROR '.length));
}

function errorWith(type: ErrorConstructor, message: string, stack?: string) {
  const error = new type(message);
  if (stack !== undefined) error.stack = stack;
  return error;
}

describe('the report line', () => {
  it.each([
    ['missing property', errorWith(TypeError, 'Cannot read properties of undefined (reading "x")'), 'TypeError', 'missing-property'],
    ['hook order', new Error('Rendered fewer hooks than expected.'), 'Error', 'hook-order'],
    ['not callable', errorWith(TypeError, 'store.get is not a function'), 'TypeError', 'not-callable'],
    ['invalid child', new Error('Objects are not valid as a React child (found: object with keys {a})'), 'Error', 'invalid-child'],
    ['recursion', errorWith(RangeError, 'Maximum call stack size exceeded'), 'RangeError', 'recursion'],
    ['other', new Error('boom'), 'Error', 'exception'],
    ['a thrown text', 'just a text', 'UnknownError', 'exception'],
  ])('%s', (_name, error, name, kind) => {
    expect(parse(rendererErrorLine('window', error))).toMatchObject({ source: 'window', name, kind });
  });

  it('never carries the message, even one holding a token', () => {
    const secret = 'eyJhbGciOiJIUzI1NiJ9.secret-token-value';
    const line = rendererErrorLine('unhandledrejection', new Error(`Cannot read properties of null; Bearer ${secret}`));
    expect(line).not.toContain(secret);
    expect(line).not.toContain('Bearer');
    expect(parse(line)).toMatchObject({ source: 'unhandledrejection', kind: 'missing-property' });
  });

  it('takes at most four locations and components and the library error number', () => {
    const stack = [
      'Error: Minified React error #310; visit https://react.dev/errors/310',
      '    at a (index.js:1:100)',
      '    at b (index.js:2:200)',
      '    at c (index.js:3:300)',
      '    at d (index.js:4:400)',
      '    at e (index.js:5:500)',
    ].join('\n');
    const error = errorWith(Error, 'Minified React error #310; visit https://react.dev/errors/310', stack);
    const report = parse(rendererErrorLine('thread', error, '\n    at ThreadView\n    at Boundary\n    at App\n    at Root\n    at Extra'));
    expect(report).toEqual({
      source: 'thread',
      name: 'Error',
      kind: 'exception',
      uiCode: '310',
      locations: ['1:100', '2:200', '3:300', '4:400'],
      components: ['ThreadView', 'Boundary', 'App', 'Root'],
    });
  });

  it('names a subclass it does not know UnknownError', () => {
    class StoreError extends Error {
      name = 'StoreError';
    }
    expect(parse(rendererErrorLine('window', new StoreError('x'))).name).toBe('UnknownError');
  });
});
