// The credits and tokens of a turn, from its usage reports: one report per response (its
// turn-scope report when it has one), summed.
import type { Usage } from '../engine/conversationEvents';

export interface TurnUsageSummary {
  credits: number;
  chargedCredits: number;
  inputTokens: number;
  outputTokens: number;
  reasoningTokens: number;
  cachedInputTokens: number;
  cacheCreationInputTokens: number;
  models: string[];
  billingTurnId?: string;
  billingMode?: string;
  balance?: number;
}

const SUMMED = ['credits', 'chargedCredits', 'inputTokens', 'outputTokens', 'reasoningTokens', 'cachedInputTokens', 'cacheCreationInputTokens'] as const;

const finite = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

export function summarizeUsage(reports: readonly Usage[]): TurnUsageSummary | undefined {
  if (!reports.length) return undefined;
  const groups = new Map<unknown, Usage[]>();
  reports.forEach((report, index) => {
    const key = report.responseId ?? Symbol(index);
    groups.set(key, [...(groups.get(key) ?? []), report]);
  });
  const counted: Usage[] = [];
  for (const group of groups.values()) {
    const turns = group.filter((report) => report.scope === 'turn');
    counted.push(...(turns.length ? [turns[turns.length - 1]] : group));
  }
  const summary: TurnUsageSummary = {
    credits: 0, chargedCredits: 0, inputTokens: 0, outputTokens: 0, reasoningTokens: 0, cachedInputTokens: 0,
    cacheCreationInputTokens: 0, models: [],
  };
  for (const report of counted) {
    for (const field of SUMMED) summary[field] += finite(report[field]);
    if (report.model && !summary.models.includes(report.model)) summary.models.push(report.model);
  }
  const last = reports[reports.length - 1];
  if (last.billingTurnId) summary.billingTurnId = last.billingTurnId;
  const withBalance = [...reports].reverse().find((report) => typeof report.balance === 'number');
  if (withBalance) summary.balance = withBalance.balance;
  const mode = [...reports].reverse().find((report) => report.billingMode)?.billingMode ?? last.billingMode;
  if (mode) summary.billingMode = mode;
  return summary;
}
