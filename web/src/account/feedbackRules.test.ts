import { describe, expect, it } from 'vitest';
import { KivBackendCommandError } from '../bridge/backendError';
import { feedbackContext, feedbackFailureKey, feedbackRequest, feedbackTitle, responseAttachmentsEnabled, type FeedbackState } from './feedbackRules';

describe('feedback title', () => {
  it('a text of 60 characters is its own title, 61 is cut to 57 and "..."', () => {
    const sixty = 'a'.repeat(60);
    expect(feedbackTitle(sixty)).toBe(sixty);
    expect(feedbackTitle(`${'b'.repeat(56)} ${'c'.repeat(4)}`)).toBe(`${'b'.repeat(56)}...`);
    expect(feedbackTitle('  one\n\n two\tthree  ')).toBe('one two three');
  });
});

describe('feedback failure texts', () => {
  const envelope = (code: string, status: number | null, retryable = false) => new KivBackendCommandError({ message: code, code, status, retryable });
  it.each([
    [envelope('unauthorized', 401), 'feedback.error.signIn'],
    [envelope('request_timeout', null), 'feedback.error.unavailable'],
    [envelope('upstream', 502, true), 'feedback.error.unavailable'],
    [new Error('kiv_login_required'), 'feedback.error.signIn'],
    [new Error('backend said 401'), 'feedback.error.signIn'],
    [new Error('feedback.message is required.'), 'feedback.error.moreDetail'],
    [new Error('status 400'), 'feedback.error.moreDetail'],
    [new Error('order 4001 refused'), 'feedback.error.moreDetail'],
    [new Error('code E5031'), 'feedback.error.unavailable'],
    [new Error('Failed to fetch'), 'feedback.error.unavailable'],
    [new Error('backend returned 503'), 'feedback.error.unavailable'],
    [envelope('validation_required', 422), 'feedback.error.moreDetail'],
    [envelope('not_found', 404), 'feedback.error.generic'],
    [new Error('boom'), 'feedback.error.generic'],
  ])('%s', (error, key) => {
    expect(feedbackFailureKey(error)).toBe(key);
  });
});

describe('feedback context', () => {
  const state: FeedbackState = {
    kind: 'bug',
    runtime: { aeConnection: 'connected', label: 'Connected', platform: 'linux', arch: 'x64', appVersion: '0.10.0', aeProcessRunning: true, projectName: 'hidden' },
    conversation: { id: 'c1', title: 'T', status: 'idle', serverConversationId: 'sc', events: [{}, {}], secret: 'x' },
    settings: { modelId: 'kiv-lite', backendBaseUrl: 'https://b', backendEnabled: true, autoRenameSessions: false, installationId: 'i' },
    remoteConfig: { version: 'v3', channel: 'alpha', features: { responseAttachments: false }, zindle: { enabled: true } },
    user: { id: 'u', email: 'e@x', displayName: null, avatarUrl: null },
    authStatus: 'signedIn',
    references: [{ type: 'layer', compName: 'Main', label: 'L', layerName: 'Title', extra: 1 }, { type: 'comp', compName: 'Main', label: 'Main', layerName: 'no' }],
    attachments: [{ id: 'a1', name: 'x.png', size: 3, type: 'image/png', uploadStatus: 'uploaded', serverAttachmentId: 's1', path: '/private' }],
    client: { userAgent: 'UA', language: 'en', platform: 'Linux', viewport: { width: 1, height: 2, devicePixelRatio: 1 } },
    appVersion: '0.10.0',
    now: '2026-03-01T10:00:00.000Z',
  };

  it('carries the listed fields only, leaving missing values out', () => {
    expect(feedbackContext(state)).toEqual({
      surface: 'feedback-modal',
      feedbackType: 'bug',
      appVersion: '0.10.0',
      platform: 'linux',
      arch: 'x64',
      appRuntimeVersion: '0.10.0',
      conversationId: 'sc',
      submittedAt: '2026-03-01T10:00:00.000Z',
      session: { id: 'c1', title: 'T', status: 'idle', eventCount: 2 },
      runtime: { aeConnection: 'connected', label: 'Connected', platform: 'linux', arch: 'x64', appVersion: '0.10.0', aeProcessRunning: true },
      settings: { modelId: 'kiv-lite', backendBaseUrl: 'https://b', backendEnabled: true, autoRenameSessions: false },
      remoteConfig: { version: 'v3', channel: 'alpha', responseAttachmentsEnabled: false, zindleEnabled: true },
      user: { id: 'u', email: 'e@x', status: 'signedIn' },
      references: [{ type: 'layer', compName: 'Main', label: 'L', layerName: 'Title' }, { type: 'comp', compName: 'Main', label: 'Main' }],
      attachments: [{ id: 'a1', name: 'x.png', size: 3, type: 'image/png', uploadStatus: 'uploaded', serverAttachmentId: 's1' }],
      client: { userAgent: 'UA', language: 'en', platform: 'Linux', viewport: { width: 1, height: 2, devicePixelRatio: 1 } },
    });
  });

  it('without a runtime platform, conversation or configuration', () => {
    const context = feedbackContext({ ...state, runtime: {}, conversation: undefined, remoteConfig: undefined, user: undefined });
    expect(context.platform).toBe('unknown');
    expect(context.session).toBeUndefined();
    expect(context.remoteConfig).toEqual({ responseAttachmentsEnabled: true });
    expect(context.user).toBeUndefined();
  });

  it('the attachment switch: attachments.enabled first, then features.responseAttachments', () => {
    expect(responseAttachmentsEnabled({ attachments: { enabled: true }, features: { responseAttachments: false } })).toBe(true);
    expect(responseAttachmentsEnabled({ attachments: { enabled: false } })).toBe(false);
    expect(responseAttachmentsEnabled({ features: { responseAttachments: 'no' } })).toBe(true);
  });

  it('the request trims the message', () => {
    expect(feedbackRequest('  Hello there  ', state)).toMatchObject({ type: 'bug', title: 'Hello there', message: 'Hello there' });
  });
});
