import { describe, expect, it } from 'vitest';
import { aeCase, panelDescription, panelDetailLines } from './aeTabRules';
import { archiveDetail, archivedConversations, confirmsRestore } from './archiveRules';

describe('archive rows', () => {
  it('lists only archived rows of a mixed answer', () => {
    const reply = {
      data: [
        { id: 'a', status: 'archived' },
        { id: 'b', status: 'active' },
        { id: 'c', status: 'ARCHIVED' },
        { status: 'archived' },
        'archived',
      ],
    };
    expect(archivedConversations(reply).map((row) => row.id)).toEqual(['a', 'c']);
    expect(archivedConversations({})).toEqual([]);
  });

  it.each([
    [{ id: 'a', status: 'Active' }, true],
    [{ id: 'a', status: 'archived' }, false],
    [{ id: 'b', status: 'active' }, false],
    [undefined, false],
  ])('restore answer %#', (reply, confirmed) => {
    expect(confirmsRestore(reply, 'a')).toBe(confirmed);
  });

  it.each([
    [{ projectName: 'Shot', aepDisplayName: 'x.aep', updatedAt: '2026-03-04T10:00:00Z', createdAt: '2025-01-01T00:00:00Z' }, 'Shot · 2026-03-04'],
    [{ aepDisplayName: 'x.aep', updatedAt: 'soon', createdAt: '2025-01-01T00:00:00Z' }, 'x.aep'],
    [{ createdAt: '2025-01-01T00:00:00Z' }, 'No project · 2025-01-01'],
  ])('detail %#', (fields, detail) => {
    expect(archiveDetail({ id: 'a', status: 'archived', ...fields }, 'No project', (date) => date.toISOString().slice(0, 10))).toBe(detail);
  });
});

describe('After Effects tab', () => {
  const healthy = { installed: true, installedHealthy: true, installedVersion: '2.4.1', bundledVersion: '2.4.1' };
  const other = { installed: true, installedHealthy: false, installedVersion: '2.0.0' };
  it.each([
    ['connected', healthy, 'connected'],
    ['connected', other, 'mismatch'],
    ['disconnected', other, 'mismatch'],
    ['disconnected', { installed: false }, 'guide'],
    ['checking', undefined, 'guide'],
  ])('%s with %o', (connection, panel, shownCase) => {
    expect(aeCase(connection, panel)).toBe(shownCase);
  });

  it('describes the panel, with unknown versions named', () => {
    expect(panelDescription(undefined, '?').key).toBe('settings.ae.cep.notChecked');
    expect(panelDescription({ installed: false }, '?').key).toBe('settings.ae.cep.notInstalled');
    expect(panelDescription(other, '?')).toEqual({ key: 'settings.ae.panel.mismatch', params: { installed: '2.0.0', bundled: '?' }, healthy: false });
    expect(panelDescription(healthy, '?')).toEqual({ key: 'settings.ae.panel.matched', params: { version: '2.4.1' }, healthy: true });
  });

  it('lists the developer facts and one line per target', () => {
    const lines = panelDetailLines({
      ...other,
      source: 'bundled',
      updatePolicy: 'bundled',
      installedTargets: [{ path: '/x/a', exists: true, matchesBundled: false }, { path: '/y', exists: false }],
    });
    expect(lines).toEqual([
      'source: bundled',
      'platform: unknown',
      'targetRoot: unknown',
      'bundledVersion: unknown',
      'installedVersion: 2.0.0',
      'availableVersion: none',
      'updatePolicy: bundled',
      'managedByBackend: false',
      'installed unmatched /x/a',
      'missing unmatched /y',
    ]);
  });
});
