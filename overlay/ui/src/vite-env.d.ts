/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_SERVICE_BASE?: string;
  readonly VITE_CARD_IMAGE_BASE?: string;
  readonly VITE_RENDER_CDN_BASE?: string;
}
