import { useI18n } from '../i18n/I18nProvider';

// Screen frame; its content is built on the properties AppContent passes.
export function HomeScreen(props: Record<string, unknown> & { onOpenChecker?: () => void }) {
  const { t } = useI18n();
  return (
    <main class="home-screen" aria-label={t('home.page.aria')}>
      <button type="button" class="home-checker-button" aria-label={t('home.checker.aria')} onClick={props.onOpenChecker} />
    </main>
  );
}
