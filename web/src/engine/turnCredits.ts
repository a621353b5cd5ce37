// After a turn: ask the server what the turn cost and what the balance is now, report the
// turn's usage as an event and announce the new balance.
import { command } from '../bridge/command';
import { isObject } from '../stores/values';
import { dispatchCreditsUpdated } from './creditsAnnouncement';
import { billingModeOf, type ConversationEvent, type Usage, type UsageEvent } from './conversationEvents';
import type { HarnessTurn } from './harnessTurn';

const safeCount = (value: unknown): value is number => Number.isSafeInteger(value) && (value as number) >= 0;

export async function fetchTurnCredits(
  turn: HarnessTurn,
  turnId: string,
  emit: (item: ConversationEvent) => void,
  usageBefore: UsageEvent | undefined,
): Promise<void> {
  const reply = await command('backend_get_credits', {
    config: { ...turn.backendConfig(), installationId: turn.input.config.installationId },
    request: { limit: 1, turnId },
  }).catch(() => undefined);
  if (!isObject(reply)) return;
  const account = isObject(reply.account) ? reply.account : {};
  const balance = typeof account.balance === 'number' && Number.isFinite(account.balance) ? account.balance : undefined;
  const usage = isObject(reply.turnUsage) ? reply.turnUsage : undefined;
  const earlier = usageBefore?.usage;
  if (usage && usage.turnId === turnId && safeCount(usage.credits) && safeCount(usage.chargedCredits)) {
    const report: Usage = {
      ...earlier,
      scope: 'turn',
      responseId: turnId,
      billingTurnId: turnId,
      credits: usage.credits,
      chargedCredits: usage.chargedCredits,
      billingMode: billingModeOf(usage.billingMode),
    };
    if (balance !== undefined) report.balance = balance;
    emit({ type: 'usage.reported', usage: report });
  }
  if (balance === undefined) return;
  if (!('turnUsage' in reply) && usageBefore) emit({ ...usageBefore, usage: { ...usageBefore.usage, balance } });
  dispatchCreditsUpdated(balance);
}
