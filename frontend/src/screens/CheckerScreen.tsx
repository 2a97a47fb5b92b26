import { useI18n } from '../i18n/I18nProvider';

// Screen frame; its content is built on the properties AppContent passes.
export function CheckerScreen(_props: Record<string, unknown>) {
  const { t } = useI18n();
  return <main class="checker-screen" aria-label={t('checker.page.aria')} />;
}
