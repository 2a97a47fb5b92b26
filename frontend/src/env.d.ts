/// <reference types="vite/client" />
declare const __TARV_BUILD_TIME__: string;
declare const __TARV_PORTAL_BASE_URL__: string;
declare const __TARV_TAG_PICTURE_BASE_URL__: string;
