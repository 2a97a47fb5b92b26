import { useI18n } from '../i18n/I18nProvider';

// Screen frame; its content is built on the properties AppContent passes.
export function ProductsScreen(_props: Record<string, unknown>) {
  const { t } = useI18n();
  return <main class="products-screen" aria-label={t('products.page.aria')} />;
}
