import { useI18n } from '../i18n/I18nProvider';

interface HomeScreenFrameProps {
  onOpenUserCenter?: () => void;
  onOpenSettings?: () => void;
  onOpenStore?: () => void;
  [name: string]: unknown;
}

// Screen frame; its content is built on the properties AppContent passes.
// Until then it carries the ways out to the account screens.
export function HomeScreen({ onOpenUserCenter, onOpenSettings, onOpenStore }: HomeScreenFrameProps) {
  const { t } = useI18n();
  return (
    <main class="home-screen" aria-label={t('home.page.aria')}>
      <button type="button" class="home-profile-button" aria-label={t('home.userCenter.aria')} onClick={onOpenUserCenter} />
      <button type="button" class="home-settings-button" aria-label={t('home.settings.aria')} onClick={onOpenSettings} />
      <button
        type="button"
        class="home-product-guide-card-button"
        aria-label={t('home.productGuide.buttonAria')}
        onClick={onOpenStore}
      >
        {t('home.productGuide.button')}
      </button>
    </main>
  );
}
