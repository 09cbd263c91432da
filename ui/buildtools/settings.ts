// Reads config/settings.json (the single settings source of native and page)
// and hands the page's share of it to the bundle as a virtual module.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import type { Plugin } from 'vite';
import type { PageSettings, XProfile } from '../src/pageSettings';

export const SETTINGS_MODULE = 'virtual:veltora-settings';
const RESOLVED_ID = `\0${SETTINGS_MODULE}`;

/** The settings file: `VELTORA_SETTINGS` names another one (a release build), else the repository's. */
export function settingsPath(uiRoot: string, env: NodeJS.ProcessEnv = process.env): string {
  return resolve(uiRoot, env.VELTORA_SETTINGS ?? '../config/settings.json');
}

type Json = Record<string, unknown>;

function text(source: Json, key: string, where: string): string {
  const value = source[key];
  if (typeof value !== 'string') throw new Error(`${where}: "${key}" must be a string.`);
  return value;
}

function webUrl(source: Json, key: string, where: string): string {
  const value = text(source, key, where);
  let url: URL;
  try {
    url = new URL(value);
  } catch {
    throw new Error(`${where}: "${key}" is not a URL.`);
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') {
    throw new Error(`${where}: "${key}" must be an http or https URL.`);
  }
  return value;
}

function xProfiles(source: Json, where: string): XProfile[] {
  const list = source.x_profiles;
  if (!Array.isArray(list)) throw new Error(`${where}: "x_profiles" must be a list.`);
  return list.map((entry: unknown, index) => {
    const at = `${where}: x_profiles[${String(index)}]`;
    if (typeof entry !== 'object' || entry === null) throw new Error(`${at} must be an object.`);
    const profile = entry as Json;
    return {
      handle: text(profile, 'handle', at),
      description: text(profile, 'description', at),
      url: webUrl(profile, 'url', at),
    };
  });
}

/** Parses the settings text; a bad value throws an Error naming the file and the key. */
export function parsePageSettings(json: string, where: string): PageSettings {
  let source: unknown;
  try {
    source = JSON.parse(json);
  } catch (error) {
    throw new Error(`${where}: not valid JSON (${(error as Error).message}).`, { cause: error });
  }
  if (typeof source !== 'object' || source === null || Array.isArray(source)) {
    throw new Error(`${where}: must hold a JSON object.`);
  }
  const settings = source as Json;
  const version = text(settings, 'version', where);
  if (!/^\d+\.\d+\.\d+$/.test(version)) throw new Error(`${where}: "version" must be a three-part version.`);
  return {
    productName: text(settings, 'product_name', where),
    version,
    appIdentifier: text(settings, 'app_identifier', where),
    serviceBaseUrl: webUrl(settings, 'service_base_url', where).replace(/\/+$/, ''),
    guildId: text(settings, 'guild_id', where),
    discordInviteUrl: webUrl(settings, 'discord_invite_url', where),
    xProfiles: xProfiles(settings, where),
  };
}

export function settingsPlugin(file: string): Plugin {
  return {
    name: 'veltora-settings',
    resolveId: (id) => (id === SETTINGS_MODULE ? RESOLVED_ID : null),
    load(id) {
      if (id !== RESOLVED_ID) return null;
      this.addWatchFile(file);
      const settings = parsePageSettings(readFileSync(file, 'utf8'), file);
      return `export const settings = Object.freeze(${JSON.stringify(settings)});\n`;
    },
  };
}
