import { afterEach, describe, expect, it, vi } from 'vitest';

const V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

// A fresh module each time: its pool of random bytes starts empty, so a stubbed source is the one it draws from.
async function freshUuid() {
  vi.resetModules();
  return (await import('./uuid')).uuidV4;
}

describe('uuidV4', () => {
  afterEach(() => vi.unstubAllGlobals());

  it('is version 4, lower-case, hyphenated, and never the same twice, across several pools of bytes', async () => {
    const uuidV4 = await freshUuid();
    const made = Array.from({ length: 600 }, () => uuidV4());
    made.forEach((id) => expect(id).toMatch(V4));
    expect(new Set(made).size).toBe(made.length);
  });

  it.each([
    [0x00, '00000000-0000-4000-8000-000000000000'],
    [0xff, 'ffffffff-ffff-4fff-bfff-ffffffffffff'],
  ])('from bytes all %i: only the version and variant bits are set', async (byte, expected) => {
    vi.stubGlobal('crypto', { getRandomValues: (bytes: Uint8Array) => bytes.fill(byte) });
    const uuidV4 = await freshUuid();
    expect(uuidV4()).toBe(expected);
  });

  it('uses every byte of a pool once, then draws a new pool', async () => {
    let pools = 0;
    // Each pool's bytes count up from the pool's number, so an id shows which pool and place it came from.
    vi.stubGlobal('crypto', {
      getRandomValues: (bytes: Uint8Array) => {
        pools += 1;
        bytes.forEach((_, i) => (bytes[i] = (pools * 16 + Math.floor(i / 16)) & 0xff));
        return bytes;
      },
    });
    const uuidV4 = await freshUuid();
    const made = Array.from({ length: 257 }, () => uuidV4());
    expect(pools).toBe(2);
    expect(made[0]).toBe('10101010-1010-4010-9010-101010101010');
    expect(made[255]).toBe('0f0f0f0f-0f0f-4f0f-8f0f-0f0f0f0f0f0f');
    expect(made[256]).toBe('20202020-2020-4020-a020-202020202020');
  });
});
