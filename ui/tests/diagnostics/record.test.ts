import { describe, expect, it } from 'vitest';
import { buildDiagnosticRecord, normalizeEventName } from '../../src/diagnostics/record';

const NOW = '2026-07-01T10:00:00.000Z';

describe('diagnostic records', () => {
  it('fills the defaults and puts the time and normalised name into the context', () => {
    expect(buildDiagnosticRecord({ context: { ts_utc: 'caller', event_name: 'caller' } }, NOW)).toEqual({
      source: 'launcher',
      section: 'launcher_runtime',
      severity: 'info',
      error_code: '',
      message: 'Launcher forensic event',
      error_text: '',
      context: { ts_utc: NOW, event_name: '' },
    });
  });

  it('drops credential-like top-level fields and cuts long texts, leaving lists and nested objects whole', () => {
    const long = 'x'.repeat(2500);
    const record = buildDiagnosticRecord(
      {
        eventName: 'e',
        context: {
          refresh_token: 'rt',
          Authorization: 'Bearer a',
          sessionCookie: 'c',
          ' user_password ': 'p',
          clientSecret: 's',
          '  ': 'blank name',
          probes: ['a=HTTP 200', long],
          nested: { token: 'kept' },
          ' padded ': 1,
          long,
          exact: 'y'.repeat(2000),
        },
      },
      NOW,
    );
    expect(record.context).toEqual({
      probes: ['a=HTTP 200', long],
      nested: { token: 'kept' },
      padded: 1,
      long: `${'x'.repeat(2000)}…`,
      exact: 'y'.repeat(2000),
      ts_utc: NOW,
      event_name: 'e',
    });
  });

  it.each([
    ['Updater Check: Started!', 'updater_check_started_'],
    ['  boot_started  ', 'boot_started'],
    ['Ünïcode -- name', '_n_code_name'],
    ['a'.repeat(90), 'a'.repeat(80)],
  ])('normalises the event name %j to %j', (name, expected) => {
    expect(normalizeEventName(name)).toBe(expected);
  });

  it.each([
    [{ actorUserId: '0' }, undefined],
    [{ actorUserId: '12ab' }, undefined],
    [{ actorUserId: ' 123456789012345678 ' }, '123456789012345678'],
    [{ actorUserId: '', context: { launcher_user_id: '42', user_id: '7' } }, '42'],
    [{ context: { user_id: 7 } }, '7'],
    [{ context: { launcher_user_id: '', user_id: '' } }, undefined],
  ])('actor id of %j is %j', (input, expected) => {
    expect(buildDiagnosticRecord(input, NOW).actor_user_id).toBe(expected);
  });

  it('takes the actor name from the caller, then launcher_username, then username, and the guild only from the caller', () => {
    expect(buildDiagnosticRecord({ actorUsername: ' ', context: { launcher_username: ' ana ', username: 'bo' } }, NOW)).toMatchObject(
      { actor_username: 'ana' },
    );
    const bare = buildDiagnosticRecord({ guildId: '  ', context: { guild_id: '9' } }, NOW);
    expect('actor_username' in bare || 'guild_id' in bare).toBe(false);
    expect(buildDiagnosticRecord({ guildId: ' 99 ' }, NOW).guild_id).toBe('99');
  });

  it.each([
    [undefined, 'launcher_runtime'],
    ['launcher_auth', 'launcher_runtime'],
    ['LAUNCHER_Updater ', 'launcher_updater'],
    ['launcher_updater_x', 'launcher_runtime'],
  ])('sends section %j as %j', (section, expected) => {
    expect(buildDiagnosticRecord({ section }, NOW).section).toBe(expected);
  });

  it('puts an attempt id into the context under both names', () => {
    expect(buildDiagnosticRecord({ attemptId: 'att-1', context: { attempt_id: 'other' } }, NOW).context).toMatchObject({
      attempt_id: 'att-1',
      update_attempt_id: 'att-1',
    });
  });
});
