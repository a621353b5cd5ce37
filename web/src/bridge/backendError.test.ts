import { describe, expect, it } from 'vitest';
import {
  classifyFailure,
  classifyFailureText,
  failureTextSignals,
  isAuthFailureLoose,
  isAuthRequiredError,
  isInsufficientCreditsError,
  isRetryableError,
  isTimeoutError,
  KivBackendCommandError,
  toBackendError,
} from './backendError';

const envelope = (fields: Record<string, unknown> = {}) => ({
  marker: 'kiv_backend_command_error_v1',
  message: 'Not enough Credits',
  code: 'insufficient_credits',
  status: 402,
  retryable: false,
  ...fields,
});

describe('envelope recognition', () => {
  it.each([
    ['a plain envelope object', envelope(), true],
    ['an envelope with a null status', envelope({ status: null }), true],
    ['an envelope as JSON text with leading blanks', `  ${JSON.stringify(envelope())}`, true],
    ['an error whose message is the envelope', new Error(JSON.stringify(envelope())), true],
    ['a text starting with { that is not JSON', '{not json', false],
    ['a status of 600', JSON.stringify(envelope({ status: 600 })), false],
    ['a status of 99', envelope({ status: 99 }), false],
    ['a fractional status', envelope({ status: 401.5 }), false],
    ['an empty code', envelope({ code: '' }), false],
    ['an empty message', envelope({ message: '' }), false],
    ['a retryable that is not a boolean', envelope({ retryable: 'yes' }), false],
    ['another marker', envelope({ marker: 'v2' }), false],
    ['an array', [envelope()], false],
    ['a plain text', 'network down', false],
  ])('%s', (_name, value, recognised) => {
    const error = toBackendError(value);
    expect(error !== undefined).toBe(recognised);
    if (error) {
      expect(error).toBeInstanceOf(KivBackendCommandError);
      expect(error.name).toBe('KivBackendCommandError');
      expect(error.marker).toBe('kiv_backend_command_error_v1');
    }
  });

  it('keeps details only when they are an object, and returns an error unchanged', () => {
    expect(toBackendError(envelope({ details: { balance: 3, minimumRequired: 10 } }))?.details).toEqual({ balance: 3, minimumRequired: 10 });
    expect(toBackendError(envelope({ details: [1] }))?.details).toBeUndefined();
    const error = new KivBackendCommandError({ message: 'm', code: 'c', status: null, retryable: true });
    expect(toBackendError(error)).toBe(error);
  });
});

describe('predicates', () => {
  const make = (code: string, status: number | null = 500, retryable = false) =>
    new KivBackendCommandError({ message: 'failed', code, status, retryable });

  it.each([
    ['request_timeout', make('request_timeout'), { timeout: true, auth: false, credits: false, retryable: false }],
    ['stream_open_timeout', make('stream_open_timeout', null, true), { timeout: true, auth: false, credits: false, retryable: true }],
    ['a 401', make('server_error', 401), { timeout: false, auth: true, credits: false, retryable: false }],
    ['auth_required', make('auth_required', 403), { timeout: false, auth: true, credits: false, retryable: false }],
    ['KIV_SESSION_EXPIRED in any case', make('KIV_SESSION_EXPIRED', 400), { timeout: false, auth: true, credits: false, retryable: false }],
    ['insufficient_credits', make('insufficient_credits', 402), { timeout: false, auth: false, credits: true, retryable: false }],
  ])('%s', (_name, error, expected) => {
    expect({
      timeout: isTimeoutError(error),
      auth: isAuthRequiredError(error),
      credits: isInsufficientCreditsError(error),
      retryable: isRetryableError(error),
    }).toEqual(expected);
  });

  it('answers false for anything that is not the error class', () => {
    const plain = envelope({ code: 'request_timeout', status: 401, retryable: true });
    expect([isTimeoutError(plain), isAuthRequiredError(plain), isInsufficientCreditsError(plain), isRetryableError(plain)]).toEqual([false, false, false, false]);
  });

  it.each([
    ['the strict predicate', make('unauthorized', 403), true],
    ['a text naming kiv_login_required', 'backend said KIV_LOGIN_REQUIRED', true],
    ['brelo_claim_session_required', new Error('brelo_claim_session_required'), true],
    ['an object whose code matches', { code: 'kiv_session_invalid', message: 'bad' }, true],
    ['401 as a whole word', 'HTTP 401 from server', true],
    ['401 inside a number', 'order 14015 failed', false],
    ['an unrelated failure', make('server_error', 500), false],
  ])('looser auth test: %s', (_name, value, expected) => {
    expect(isAuthFailureLoose(value)).toBe(expected);
  });
});

describe('classifyFailure', () => {
  const make = (code: string, status: number | null = null, retryable = false, message = `Kiv-Server backend returned ${status} (${code}).`) =>
    new KivBackendCommandError({ code, message, status, retryable });
  const aborted = Object.assign(new Error('The run was aborted.'), { name: 'AbortError' });

  it.each([
    ['credits code', make('insufficient_credits', 402), 'credits'],
    ['any 401', make('server_error', 401), 'sign_in'],
    ['auth_required on a 403', make('auth_required', 403), 'sign_in'],
    ['a session code in any case', make('KIV_SESSION_EXPIRED', 400), 'sign_in'],
    ['provider capacity', make('provider_capacity_exhausted', 503, true), 'provider_capacity'],
    ['time-out code', make('request_timeout', null, true), 'timeout'],
    ['retryable 502', make('bad_gateway', 502, true), 'retryable'],
    ['non-retryable 501', make('server_error', 501), 'server_error'],
    ['400', make('validation_error', 400), 'invalid'],
    ['409', make('conflict', 409), 'rejected'],
    ['no status: the message decides', make('invalid_configuration', null, false, 'attachment filename is required'), 'invalid'],
    ['no status and a plain message', make('invalid_response', null, false, 'Kiv-Server returned an invalid JSON response.'), 'other'],
    ['the envelope as JSON text', JSON.stringify(envelope({ code: 'unauthorized', status: 401 })), 'sign_in'],
    ['an abort', aborted, 'cancelled'],
    ['a record with an HTTP status', { httpStatus: 401, message: 'nope' }, 'sign_in'],
    ['a record with a session code', { code: 'KIV_SESSION_INVALID', message: 'Invalid token' }, 'sign_in'],
    ['a record whose details say the token expired (only the follow-up reads those words)', { message: 'x', details: ['The access token expired'] }, 'other'],
    ['401 as a whole word', 'HTTP 401 from server', 'sign_in'],
    ['401 inside a number', new Error('order 14015 failed'), 'other'],
    ['402 as a word', new Error('status 402 returned'), 'credits'],
    ['fetch failed', new Error('TypeError: fetch failed'), 'incomplete'],
    ['a 5xx text', new Error('Kiv-Server backend returned 503'), 'server_error'],
    ['a 4xx text', new Error('backend returned 404: missing'), 'rejected'],
    ['a field the server wants', new Error('feedback.message is required.'), 'invalid'],
    ['an unreachable network', new Error('Failed to fetch'), 'unreachable'],
    ['anything else', new Error('disk is full'), 'other'],
  ])('%s', (_name, failure, expected) => {
    expect(classifyFailure(failure)).toBe(expected);
  });
});

describe('the table of texts for callers with rules of their own', () => {
  it('hands out the rows of the classes asked for, in the table order', () => {
    expect(failureTextSignals('rejected', 'credits').map(([kind]) => kind)).toEqual(['credits', 'rejected']);
    expect(failureTextSignals()).toEqual([]);
  });

  it('reads only the text: an envelope counts by its message, a caller table by its own words', () => {
    const refused = new KivBackendCommandError({ message: 'gone', code: 'unauthorized', status: 401, retryable: false });
    expect(classifyFailureText(refused)).toBe('other');
    expect(classifyFailureText(new Error('Kiv-Server backend returned 503'))).toBe('server_error');
    expect(classifyFailureText('said 4015', [['invalid', /401/]])).toBe('invalid');
    expect(classifyFailureText({ message: 'x', code: 'insufficient_credits' })).toBe('credits');
  });
});
