import { describe, expect, it } from 'vitest';
import { forwardedOrigin } from '../../buildtools/devProxy';

const target = 'http://127.0.0.1:4545';

describe('dev proxy origin', () => {
  it.each<[string, Record<string, string>, string | undefined]>([
    ["the dev page's own origin becomes the host's", { host: 'localhost:5173', origin: 'http://localhost:5173' }, target],
    ['a foreign origin is passed on for the host to refuse', { host: 'localhost:5173', origin: 'https://evil.example' }, 'https://evil.example'],
    ['a look-alike port is foreign', { host: 'localhost:5173', origin: 'http://localhost:5174' }, 'http://localhost:5174'],
    ['no origin stays absent', { host: 'localhost:5173' }, undefined],
  ])('%s', (_case, headers, expected) => {
    expect(forwardedOrigin({ headers }, target)).toBe(expected);
  });
});
