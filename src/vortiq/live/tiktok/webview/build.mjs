// Writes the six live-site scripts into the folder given as the first argument: pako's inflate build,
// wrapped so that it adds no global of its own to the live page, then our five scripts as they are, the
// converter with the payload's key names (payloadKeys.js) ahead of it.
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const out = process.argv[2];
if (!out) {
  console.error('usage: node build.mjs <output folder>');
  process.exit(2);
}
mkdirSync(out, { recursive: true });

const pako = readFileSync(join(here, 'node_modules/pako/dist/browser/pako_inflate.umd.min.js'), 'utf8')
  .replace(/\n\/\/# sourceMappingURL=.*$/m, '');
const wrapped = [
  '/* pako (MIT, zlib port): inflate of zlib and gzip streams */',
  '(function () {',
  "  if (window.top !== window) return;",
  '  var module = { exports: {} }, exports = module.exports, define;',
  pako,
  "  var live = window.__vortiqLive || Object.defineProperty(window, '__vortiqLive', { value: {} }).__vortiqLive;",
  '  if (!live.pako) live.pako = module.exports;',
  '})();',
  '',
].join('\n');
writeFileSync(join(out, 'zlib_and_gzip.min.js'), wrapped);

for (const name of ['wsHook.js', 'compiledpb.js', 'webcastProtobuf.js', 'eventproc.js']) {
  copyFileSync(join(here, 'src', name), join(out, name));
}
// The converter with the payload's key names ahead of it: one script, as the program injects six.
const source = (name) => readFileSync(join(here, 'src', name), 'utf8');
writeFileSync(join(out, 'webcastDataConverter.js'), source('payloadKeys.js') + source('webcastDataConverter.js'));
