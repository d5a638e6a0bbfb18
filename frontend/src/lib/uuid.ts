// UUID version 4, lower-case hyphenated, from the page's random source. The event log makes one for every
// event of a busy room, and the browser's generators (`randomUUID` as much as `getRandomValues`) ask the
// system for fresh bytes at every call: the bytes are drawn here a pool at a time, for 256 ids, and handed
// to the uuid package (the one integration pages are offered too), which sets the version and variant.
import { v4 } from 'uuid';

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
  return v4({ random: pool.subarray(at, at + 16) });
}
