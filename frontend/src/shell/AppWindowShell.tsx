import { detectPlatform } from '../platform';
import { AppContent } from './AppContent';

export function AppWindowShell() {
  const mac = detectPlatform() === 'macos';
  return (
    <div class={mac ? 'app-window-shell app-window-shell--native-mac' : 'app-window-shell'}>
      {mac ? (
        <header
          class="app-window-drag-region app-window-drag-region--native-mac"
          data-tarv-drag-region=""
          aria-hidden="true"
        />
      ) : null}
      <div class="app-window-content">
        <AppContent />
      </div>
    </div>
  );
}
