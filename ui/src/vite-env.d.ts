/// <reference types="vite/client" />

/** The application's version (CMake's), put in by the page's build. */
declare const __VANTREL_VERSION__: string;

interface ImportMetaEnv {
  /** The support group shown in the support dialog; values of the build. */
  readonly VITE_SUPPORT_GROUP_NAME?: string;
  readonly VITE_SUPPORT_GROUP_NUMBER?: string;
  readonly VITE_SUPPORT_GROUP_JOIN_URL?: string;
}
