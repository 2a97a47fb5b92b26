// Page constants. The billing portal and tag-picture hosts are build
// settings (TARV_PORTAL_BASE_URL, TARV_TAG_PICTURE_BASE_URL); only their
// paths are fixed here.
const PORTAL_ORIGIN: string = __TARV_PORTAL_BASE_URL__;
const TAG_PICTURE_ORIGIN: string = __TARV_TAG_PICTURE_BASE_URL__;

export const appConfig = {
  appName: 'TARV',
  logUpUrl: `${PORTAL_ORIGIN}/register.php`,
  resetPasswordUrl: `${PORTAL_ORIGIN}/index.php?rp=/password/reset`,
  affiliatesUrlPrefix: `${PORTAL_ORIGIN}/aff.php?aff=`,
  tagPictureDownloadPrefix: `${TAG_PICTURE_ORIGIN}/tag/?img=`,
  themePrimaryColor: '#1fe996',
  themePresetColors: {
    color1: '#2563eb',
    color2: '#ef899f',
    color3: '#f59e0b',
    color4: '#7c3aed',
    color5: '#06b6d4',
    color6: '#84cc16',
    color7: '#ef4444',
  },
} as const;

export const BUILD_TIME: string = __TARV_BUILD_TIME__;

export type AppView = 'home' | 'nodes' | 'products' | 'store' | 'settings' | 'checker' | 'user-center';
