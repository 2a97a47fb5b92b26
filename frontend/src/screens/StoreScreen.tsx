import { useMemo, useState } from 'preact/hooks';
import { faBoxOpen, faCaretLeft, faSpinner, faTriangleExclamation } from '@fortawesome/free-solid-svg-icons';
import { Icon } from '../components/Icon';
import { useI18n } from '../i18n/I18nProvider';
import type { Locale } from '../i18n/locale';
import { useMountedRef } from './useMountedRef';
import { sanitizeDescription } from './store/sanitizeDescription';
import {
  averageMonthlyPrice,
  orderRedirectPath,
  storeProductDescription,
  storeProductName,
  storeProductOrderId,
} from './store/storeValues';
import '../styles/store.css';

export interface StoreScreenProps {
  products: unknown[] | null;
  isLoading: boolean;
  errorMessage: string | null;
  onRetry: () => void;
  onBack: () => void;
}

// The one place where back-end markup enters the page, and only after the
// sanitiser has reduced it to inert formatting.
function ProductDescription({ html }: { html: string }) {
  const clean = useMemo(() => sanitizeDescription(html), [html]);
  return <div class="store-product-description" dangerouslySetInnerHTML={{ __html: clean }} />;
}

interface ProductCardProps {
  product: unknown;
  locale: Locale;
  orderingId: number | null;
  onOrder: (id: number) => void;
}

function ProductCard({ product, locale, orderingId, onOrder }: ProductCardProps) {
  const { t } = useI18n();
  const name = storeProductName(product, locale, t('store.unnamedProduct'));
  const price = averageMonthlyPrice(product);
  const id = storeProductOrderId(product);
  const isOrdering = id !== null && orderingId === id;
  return (
    <article class="store-product-card" aria-label={t('store.product.aria', { name })}>
      <h2 class="store-product-name">{name}</h2>
      <ProductDescription html={storeProductDescription(product, locale, t('store.noDescriptionHtml'))} />
      <div class="store-product-footer">
        {price ? (
          <span class="store-product-average-price">
            {t('store.product.averageMonthlyPrice', { price: price.price, unit: price.unit })}
          </span>
        ) : (
          <span class="store-product-average-price-placeholder" aria-hidden="true" />
        )}
        {id !== null ? (
          <button
            type="button"
            class="store-order-button"
            aria-label={isOrdering ? t('store.order.loadingAria') : t('store.order.aria')}
            disabled={isOrdering}
            onClick={() => onOrder(id)}
          >
            {isOrdering ? (
              <Icon icon={faSpinner} className="store-order-loading-icon store-order-loading-icon--spinning" />
            ) : (
              t('store.order.button')
            )}
          </button>
        ) : null}
      </div>
    </article>
  );
}

export function StoreScreen({ products, isLoading, errorMessage, onRetry, onBack }: StoreScreenProps) {
  const { t, locale } = useI18n();
  const mountedRef = useMountedRef();
  const [orderingId, setOrderingId] = useState<number | null>(null);
  const list = Array.isArray(products) ? products : [];

  // The latest press owns the in-progress mark; an earlier order that settles
  // later leaves it alone.
  const order = (id: number) => {
    setOrderingId(id);
    const settle = () => {
      if (mountedRef.current) setOrderingId((current) => (current === id ? null : current));
    };
    Promise.resolve()
      .then(() => window.app?.auth.getAutoAuth({ redirectPath: orderRedirectPath(id) }))
      .then(settle, settle);
  };

  let body;
  if (isLoading) {
    body = (
      <div class="store-loading-state" role="status" aria-live="polite" aria-label={t('store.loading.aria')}>
        <Icon icon={faSpinner} className="store-loading-icon" />
        <p class="store-loading-text">{t('store.loading.text')}</p>
      </div>
    );
  } else if (errorMessage) {
    body = (
      <div class="store-error-state" role="status" aria-live="polite">
        <Icon icon={faTriangleExclamation} className="store-error-icon" />
        <h2 class="store-error-title">{t('store.error.title')}</h2>
        <p class="store-error-text">{errorMessage}</p>
        <button type="button" class="store-retry-button" onClick={() => onRetry()}>
          {t('store.error.retry')}
        </button>
      </div>
    );
  } else if (list.length === 0) {
    body = (
      <div class="store-empty-state" role="status" aria-live="polite">
        <Icon icon={faBoxOpen} className="store-empty-icon" />
        <h2 class="store-empty-title">{t('store.empty.title')}</h2>
        <p class="store-empty-text">{t('store.empty.text')}</p>
      </div>
    );
  } else {
    body = (
      <div class="store-list" role="list" aria-label={t('store.list.aria')}>
        {list.map((product, index) => {
          const id = storeProductOrderId(product);
          return (
            <div role="listitem" class="store-list-item" key={`${id ?? 'none'}-${index}`}>
              <ProductCard product={product} locale={locale} orderingId={orderingId} onOrder={order} />
            </div>
          );
        })}
      </div>
    );
  }

  return (
    <main class="store-screen app-topbar-shell" aria-label={t('store.page.aria')}>
      <header class="app-topbar">
        <div class="app-topbar-actions app-topbar-actions--left">
          <button type="button" class="app-topbar-button store-back-button" aria-label={t('store.back.aria')} onClick={onBack}>
            <Icon icon={faCaretLeft} className="app-topbar-icon store-back-button-icon" />
          </button>
        </div>
        <h1 class="app-topbar-title">{t('store.title')}</h1>
        <div class="app-topbar-actions app-topbar-actions--right">
          <span class="app-topbar-spacer" aria-hidden="true" />
        </div>
      </header>
      <section class="store-section">{body}</section>
    </main>
  );
}
