import { render } from 'preact';
import { installAppBridge } from './bridge/appBridge';
import { I18nProvider } from './i18n/I18nProvider';
import { AppWindowShell } from './shell/AppWindowShell';
import { runEffectsWithoutFramesWhileHidden } from './shell/effectTiming';
import { initializePageAppearance } from './theme/theme';
import './styles/tokens.css';
import './styles/global.css';
import './styles/frame.css';
import './styles/dialogs.css';
import './styles/home.css';
import './styles/products.css';

initializePageAppearance();
installAppBridge();
runEffectsWithoutFramesWhileHidden();

const root = document.getElementById('root');
if (root) {
  // The static start-up markup is replaced by the mounted page.
  root.replaceChildren();
  render(
    <I18nProvider>
      <AppWindowShell />
    </I18nProvider>,
    root,
  );
}
