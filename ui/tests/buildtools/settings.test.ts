import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { parsePageSettings, settingsPath } from '../../buildtools/settings';

const uiRoot = fileURLToPath(new URL('../..', import.meta.url));

const valid = {
  product_name: 'Veltora Launcher',
  version: '0.1.62',
  app_identifier: 'com.veltora.launcher',
  service_base_url: 'https://api.example.test/',
  guild_id: '',
  signing_keys: { 'dev-local': '' },
  discord_invite_url: 'https://discord.gg/veltora',
  x_profiles: [{ handle: '@veltora', description: 'News', url: 'https://x.com/veltora' }],
};

describe('page settings', () => {
  it('reads the repository settings file', () => {
    const file = settingsPath(uiRoot, {});
    const settings = parsePageSettings(readFileSync(file, 'utf8'), file);
    expect(settings.productName).toBe('Veltora Launcher');
    expect(settings.version).toMatch(/^\d+\.\d+\.\d+$/);
  });

  it('names another settings file through VELTORA_SETTINGS', () => {
    expect(settingsPath('/repo/ui', { VELTORA_SETTINGS: '/etc/release.json' })).toBe('/etc/release.json');
  });

  it('keeps only what the page needs, and the service URL without its trailing slash', () => {
    const settings = parsePageSettings(JSON.stringify(valid), 'settings.json');
    expect(settings).toEqual({
      productName: 'Veltora Launcher',
      version: '0.1.62',
      appIdentifier: 'com.veltora.launcher',
      serviceBaseUrl: 'https://api.example.test',
      guildId: '',
      discordInviteUrl: 'https://discord.gg/veltora',
      xProfiles: [{ handle: '@veltora', description: 'News', url: 'https://x.com/veltora' }],
    });
  });

  it.each<[string, unknown, string]>([
    ['a missing key', { ...valid, service_base_url: undefined }, 'settings.json: "service_base_url" must be a string.'],
    ['a wrong type', { ...valid, guild_id: 12 }, 'settings.json: "guild_id" must be a string.'],
    ['a two-part version', { ...valid, version: '0.1' }, 'settings.json: "version" must be a three-part version.'],
    ['a service URL that is no URL', { ...valid, service_base_url: 'localhost' }, 'settings.json: "service_base_url" is not a URL.'],
    ['a script URL', { ...valid, discord_invite_url: 'javascript:alert(1)' }, 'settings.json: "discord_invite_url" must be an http or https URL.'],
    ['a profile without a URL', { ...valid, x_profiles: [{ handle: '@a', description: '' }] }, 'settings.json: x_profiles[0]: "url" must be a string.'],
    ['a list at the top', [valid], 'settings.json: must hold a JSON object.'],
  ])('rejects %s, naming the key', (_case, source, message) => {
    expect(() => parsePageSettings(JSON.stringify(source), 'settings.json')).toThrow(message);
  });

  it('rejects text that is not JSON', () => {
    expect(() => parsePageSettings('{', 'settings.json')).toThrow(/^settings\.json: not valid JSON/);
  });
});
