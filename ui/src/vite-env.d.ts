/// <reference types="vite/client" />

interface ImportMetaEnv {
  /** The support group shown in the support dialog; values of the build. */
  readonly VITE_SUPPORT_GROUP_NAME?: string;
  readonly VITE_SUPPORT_GROUP_NUMBER?: string;
  readonly VITE_SUPPORT_GROUP_JOIN_URL?: string;
}
