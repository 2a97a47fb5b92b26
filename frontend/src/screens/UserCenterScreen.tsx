import { useI18n } from '../i18n/I18nProvider';

// Screen frame; its content is built on the properties AppContent passes.
export function UserCenterScreen(_props: Record<string, unknown>) {
  const { t } = useI18n();
  return <main class="user-center-screen" aria-label={t('userCenter.page.aria')} />;
}
