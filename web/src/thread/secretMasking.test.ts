import { describe, expect, it } from 'vitest';
import { isSecretKey, isSummarySecretKey, maskSecretValues, redactToolValue } from './secretMasking';

describe('secret keys', () => {
  it.each([
    ['token', true, true], ['accessToken', true, true], ['API-Key', true, true], ['api_key', true, true], ['apikey', true, true],
    ['Authorization', true, true], ['client_secret', true, true], ['passwd', true, false], ['userPassword', true, true],
    ['Cookie', true, false], ['credentials', true, false], ['private-key', true, false], ['sessionId', true, false],
    ['name', false, false], ['path', false, false], ['keyframes', false, false], ['api', false, false],
  ])('%s', (key, secret, summarySecret) => {
    expect(isSecretKey(key)).toBe(secret);
    expect(isSummarySecretKey(key)).toBe(summarySecret);
  });
});

describe('masking', () => {
  const call = {
    url: 'https://example.test',
    headers: { Authorization: 'Bearer abc', accept: 'json' },
    nested: { a: { b: { c: { password: 'x', keep: [1, 2, 3, 4, 5, 6, 7, 8, 9, 10] } } } },
    list: [[[[1, 2]]]],
    token: { deep: 'object' },
  };

  it('masks secrets at any depth and cuts nothing for the export', () => {
    expect(maskSecretValues(call)).toEqual({
      url: 'https://example.test',
      headers: { Authorization: '••••', accept: 'json' },
      nested: { a: { b: { c: { password: '••••', keep: [1, 2, 3, 4, 5, 6, 7, 8, 9, 10] } } } },
      list: [[[[1, 2]]]],
      token: '••••',
    });
    expect(call.headers.Authorization).toBe('Bearer abc');
  });

  it('caps depth and list length on screen', () => {
    expect(redactToolValue(call)).toEqual({
      url: 'https://example.test',
      headers: { Authorization: '••••', accept: 'json' },
      nested: { a: { b: '{…}' } },
      list: [['[1]']],
      token: '••••',
    });
    expect(redactToolValue(Array.from({ length: 12 }, (_, i) => i))).toEqual([0, 1, 2, 3, 4, 5, 6, 7]);
    expect(redactToolValue('plain')).toBe('plain');
  });
});
