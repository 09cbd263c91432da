/// <reference types="vite/client" />

declare module 'virtual:veltora-settings' {
  export const settings: Readonly<import('./pageSettings').PageSettings>;
}
