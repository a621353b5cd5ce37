// The Usage tab's two record lists: the credit ledger grouped by day with its load-more
// button, and the top-up orders with their status.
import { fullPriceLabel } from '../account/billingRules';
import { ledgerDays, nextCursorOf, orderStatusKey, reasonLabel, signedNumber, type CreditsAnswer } from '../account/usageRules';
import { useLanguage } from '../texts/languageStore';
import { isObject } from '../stores/values';
import { useT } from '../texts/t';

interface UsageLedgerProps {
  credits: CreditsAnswer | undefined;
  loading: boolean;
  number: (value: number) => string;
  onLoadMore: () => void;
}

export function UsageLedger({ credits, loading, number, onLoadMore }: UsageLedgerProps) {
  const t = useT();
  const locale = useLanguage((state) => state.locale);
  const dayFormat = new Intl.DateTimeFormat(locale, { year: 'numeric', month: 'short', day: 'numeric' });
  const timeFormat = new Intl.DateTimeFormat(locale, { hour: '2-digit', minute: '2-digit' });
  return (
    <div className="kiv-usage-ledger">
      {(credits?.ledger.length ?? 0) === 0 ? (
        <p className="kiv-usage-empty">{t(loading ? 'settings.credits.loadingActivity' : 'settings.credits.noActivity')}</p>
      ) : (
        ledgerDays(credits!.ledger).map((group) => (
          <section key={group.day ?? 'undated'} className="kiv-usage-day">
            <header>
              <span>{group.date ? dayFormat.format(group.date) : '—'}</span>
              <span className={group.total > 0 ? 'kiv-positive' : undefined}>{signedNumber(group.total, number)}</span>
            </header>
            {group.entries.map((entry, index) => {
              const time = typeof entry.createdAt === 'string' ? Date.parse(entry.createdAt) : NaN;
              const delta = typeof entry.delta === 'number' ? entry.delta : 0;
              return (
                <div key={entry.id ?? index} className="kiv-usage-entry">
                  <span>{reasonLabel(entry.reason, t)}</span>
                  <span className="kiv-usage-time">{Number.isNaN(time) ? '—' : timeFormat.format(time)}</span>
                  <span className={delta > 0 ? 'kiv-positive' : undefined}>{signedNumber(delta, number)}</span>
                </div>
              );
            })}
          </section>
        ))
      )}
      {nextCursorOf(credits) && (
        <button type="button" disabled={loading} onClick={onLoadMore}>
          {t('settings.credits.loadMore')}
        </button>
      )}
    </div>
  );
}

interface UsageOrdersProps {
  orders: unknown[];
  loading: boolean;
  number: (value: number) => string;
}

export function UsageOrders({ orders, loading, number }: UsageOrdersProps) {
  const t = useT();
  const locale = useLanguage((state) => state.locale);
  const orderTimeFormat = new Intl.DateTimeFormat(locale, { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' });
  return (
    <div className="kiv-usage-orders">
      {orders.length === 0 ? (
        <p className="kiv-usage-empty">{t(loading ? 'billing.account.loading' : 'billing.account.noOrders')}</p>
      ) : (
        orders.filter(isObject).map((order, index) => {
          const created = typeof order.createdAt === 'string' ? Date.parse(order.createdAt) : NaN;
          const statusKey = orderStatusKey(order.status);
          return (
            <div key={typeof order.id === 'string' ? order.id : index} className="kiv-usage-order">
              <div>
                <div>
                  {fullPriceLabel(order)} · {number(typeof order.credits === 'number' ? order.credits : 0)} Credits
                </div>
                <div className="kiv-usage-time">
                  {Number.isNaN(created) ? '—' : orderTimeFormat.format(created)} · {t('settings.usage.alipay')}
                </div>
              </div>
              <span className={order.status === 'paid' ? 'kiv-usage-chip kiv-positive' : 'kiv-usage-chip'}>{t(statusKey)}</span>
            </div>
          );
        })
      )}
    </div>
  );
}
