import { useEffect, useRef } from 'preact/hooks';
import { faBoxOpen, faCaretLeft, faCartShopping } from '@fortawesome/free-solid-svg-icons';
import { Icon } from '../components/Icon';
import { PackageCard } from '../components/PackageCard';
import { useI18n } from '../i18n/I18nProvider';
import { isPlainObject } from '../state/numbers';

export interface ProductsScreenProps {
  packages: readonly unknown[];
  productCatalog: readonly unknown[];
  selectedPackageIndex: number | null;
  onSelectPackage: (index: number) => void;
  onBack: () => void;
  onOpenStore: () => void;
}

function rowKey(pkg: unknown, index: number): string {
  const p = isPlainObject(pkg) ? pkg : {};
  return `${String(p.sid ?? '')}|${String(p.id_in_db ?? '')}|${index}`;
}

// Every package of the account; choosing one makes it the active package.
export function ProductsScreen({
  packages,
  productCatalog,
  selectedPackageIndex,
  onSelectPackage,
  onBack,
  onOpenStore,
}: ProductsScreenProps) {
  const { t } = useI18n();
  const activeRef = useRef<HTMLButtonElement>(null);
  const scrolledRef = useRef(false);

  // Bring the active card into view once per visit, as soon as it exists.
  useEffect(() => {
    if (scrolledRef.current) return;
    const card = activeRef.current;
    if (!card) return;
    scrolledRef.current = true;
    card.scrollIntoView({ block: 'center', inline: 'nearest' });
    card.focus({ preventScroll: true });
  }, [packages, selectedPackageIndex]);

  return (
    <main class="products-screen app-topbar-shell" aria-label={t('products.page.aria')}>
      <header class="app-topbar">
        <div class="app-topbar-actions app-topbar-actions--left">
          <button type="button" class="app-topbar-button products-back-button" aria-label={t('products.back.aria')} onClick={onBack}>
            <Icon icon={faCaretLeft} className="app-topbar-icon products-back-button-icon" />
          </button>
          <span class="app-topbar-spacer" aria-hidden="true" />
        </div>
        <h1 class="app-topbar-title">{t('products.title')}</h1>
        <div class="app-topbar-actions app-topbar-actions--right">
          <span class="app-topbar-spacer" aria-hidden="true" />
          <button
            type="button"
            class="app-topbar-button products-cart-button"
            aria-label={t('products.store.aria')}
            onClick={onOpenStore}
          >
            <Icon icon={faCartShopping} className="app-topbar-icon products-cart-button-icon" />
          </button>
        </div>
      </header>
      <section class="products-section">
        {packages.length === 0 ? (
          <div class="products-list products-list--empty">
            <div class="products-empty-state" role="status" aria-live="polite">
              <Icon icon={faBoxOpen} className="products-empty-icon" />
              <p class="products-empty-state-title">{t('products.empty.title')}</p>
              <p class="products-empty-state-hint">{t('products.empty.hint')}</p>
            </div>
          </div>
        ) : (
          <div class="products-list" role="list" aria-label={t('products.list.aria')}>
            {packages.map((pkg, index) => {
              const active = index === selectedPackageIndex;
              return (
                <div role="listitem" key={rowKey(pkg, index)}>
                  <PackageCard
                    pkg={pkg}
                    productCatalog={productCatalog}
                    className="products-row"
                    isActive={active}
                    buttonRef={active ? activeRef : undefined}
                    onClick={() => onSelectPackage(index)}
                  />
                </div>
              );
            })}
          </div>
        )}
      </section>
    </main>
  );
}
