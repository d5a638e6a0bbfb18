// UUID version 4, lower-case hyphenated, from the page's random source. The event log makes one for every
// event of a busy room, and the browser's generators (`randomUUID` as much as `getRandomValues`) ask the
// system for fresh bytes at every call: the bytes are drawn here a pool at a time, for 256 ids.
const hexOf = Array.from({ length: 256 }, (_, byte) => byte.toString(16).padStart(2, '0'));

const POOL_BYTES = 16 * 256;
const pool = new Uint8Array(POOL_BYTES);
let used = POOL_BYTES;

export function uuidV4(): string {
  if (used === POOL_BYTES) {
    crypto.getRandomValues(pool);
    used = 0;
  }
  const at = used;
  used += 16;
  const h = (i: number) => hexOf[pool[at + i]];
  const version = hexOf[(pool[at + 6] & 0x0f) | 0x40];
  const variant = hexOf[(pool[at + 8] & 0x3f) | 0x80];
  return `${h(0)}${h(1)}${h(2)}${h(3)}-${h(4)}${h(5)}-${version}${h(7)}-${variant}${h(9)}-${h(10)}${h(11)}${h(12)}${h(13)}${h(14)}${h(15)}`;
}
