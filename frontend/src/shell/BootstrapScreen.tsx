import { appConfig } from '../config/appConfig';

// Same markup as the static start-up screen of index.html, so mounting
// shows no jump.
export function BootstrapScreen() {
  return (
    <div class="app-bootstrap-screen" aria-hidden="true">
      <div class="app-bootstrap-screen__content">
        <div class="app-bootstrap-screen__brand">{appConfig.appName}</div>
        <div class="app-bootstrap-screen__spinner" />
      </div>
    </div>
  );
}
