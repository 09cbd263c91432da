// Build-time settings the page is built with (from config/settings.json),
// imported as `import { settings } from 'virtual:veltora-settings'`.

export interface XProfile {
  handle: string;
  description: string;
  url: string;
}

export interface PageSettings {
  productName: string;
  version: string;
  appIdentifier: string;
  /** Origin and base path of the service, without a trailing slash. */
  serviceBaseUrl: string;
  guildId: string;
  discordInviteUrl: string;
  xProfiles: XProfile[];
}
