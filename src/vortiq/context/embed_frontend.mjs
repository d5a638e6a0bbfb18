// Turns the front end's build output into the program's embedded file table: one Brotli stream per file
// (all streams back to back in one blob the object file includes), the SHA-256 hash of every script and
// of every inline script element of each page, as the pages' security policy lists them.
//   node embed_frontend.mjs <build output folder> <table .cpp to write> <blob to write>
import { brotliCompress, constants } from 'node:zlib';
import { promisify } from 'node:util';
import { createHash } from 'node:crypto';
import { readFileSync, readdirSync, writeFileSync, renameSync } from 'node:fs';
import { join, relative, sep } from 'node:path';

const [root, tableOut, blobOut] = process.argv.slice(2);
if (!root || !tableOut || !blobOut) {
  console.error('usage: node embed_frontend.mjs <build output folder> <table .cpp> <blob>');
  process.exit(2);
}

function walk(folder) {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name);
    return entry.isDirectory() ? walk(path) : [path];
  });
}

const sha256 = (bytes) => `'sha256-${createHash('sha256').update(bytes).digest('base64')}'`;

// The text of each <script> element of a page (empty for one that loads a file).
function inlineScripts(html) {
  const texts = [];
  const pattern = /<script\b[^>]*>([\s\S]*?)<\/script\s*>/gi;
  for (let match = pattern.exec(html); match; match = pattern.exec(html)) texts.push(match[1]);
  return texts;
}

const textTypes = /\.(html|js|css|svg|json|txt)$/;
// Keys are compared as bytes at run time: sort them the same way here.
const paths = walk(root)
  .map((file) => relative(root, file).split(sep).join('/'))
  .sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)));
if (!paths.includes('index.html')) {
  console.error(`embed_frontend: ${root} has no index.html; did the front-end build run?`);
  process.exit(1);
}

// Compressed on the thread pool, several files at once; the table keeps the sorted order.
const compress = promisify(brotliCompress);
const contents = paths.map((path) => readFileSync(join(root, path)));
const streams = await Promise.all(
  paths.map((path, n) =>
    compress(contents[n], {
      params: {
        [constants.BROTLI_PARAM_MODE]: textTypes.test(path) ? constants.BROTLI_MODE_TEXT : constants.BROTLI_MODE_GENERIC,
        [constants.BROTLI_PARAM_QUALITY]: 11,
        [constants.BROTLI_PARAM_SIZE_HINT]: contents[n].length,
      },
    }),
  ),
);
const entries = [];
const scriptHashes = [];
const pages = [];
let offset = 0;
let plainSize = 0;
for (const [n, path] of paths.entries()) {
  const bytes = contents[n];
  entries.push({ path, offset, size: streams[n].length });
  offset += streams[n].length;
  plainSize += bytes.length;
  if (path.endsWith('.js')) scriptHashes.push(sha256(bytes));
  if (path.endsWith('.html')) pages.push({ path, hashes: inlineScripts(bytes.toString('utf8')).map(sha256) });
}
const blob = Buffer.concat(streams);

const literal = (text) => JSON.stringify(text);  // the texts here are plain ASCII: paths and Base64
const blobPath = blobOut.split(sep).join('/');
if (/["\\\n]/.test(blobPath)) {
  console.error(`embed_frontend: the blob path ${blobPath} cannot be named in an assembler string`);
  process.exit(2);
}
const lines = [];
lines.push('// Generated from the front end\'s build output by embed_frontend.mjs; do not edit.');
lines.push('#include "vortiq/context/embedded_table.hpp"');
lines.push('');
// The blob goes into read-only data as it is; the compiler never parses it. Its digest, an assembler
// comment, changes the preprocessed text whenever the blob changes, so a compiler cache that cannot see
// into the blob never hands back an object holding an older one.
lines.push('asm(".section .rodata\\n"');
lines.push(`    "# blob sha256 ${createHash('sha256').update(blob).digest('hex')}\\n"`);
lines.push('    ".balign 16\\n"');
lines.push('    "vortiq_embedded_blob:\\n"');
lines.push(`    ".incbin \\"${blobPath}\\"\\n"`);
lines.push('    "vortiq_embedded_blob_end:\\n"');
lines.push('    ".previous\\n");');
lines.push('extern "C" const char vortiq_embedded_blob[] __attribute__((visibility("hidden")));');
lines.push('extern "C" const char vortiq_embedded_blob_end[] __attribute__((visibility("hidden")));');
lines.push('');
lines.push('namespace vortiq::context::embedded_table {');
lines.push('namespace {');
lines.push('');
lines.push('constexpr TableEntry kEntries[] = {');
for (const e of entries) lines.push(`    {${literal(e.path)}, ${e.offset}, ${e.size}},`);
lines.push('};');
lines.push('');
lines.push('constexpr std::string_view kScriptHashes[] = {');
for (const h of scriptHashes) lines.push(`    ${literal(h)},`);
if (scriptHashes.length === 0) lines.push('    "",');
lines.push('};');
lines.push('');
for (const [n, page] of pages.entries()) {
  lines.push(`constexpr std::string_view kPage${n}[] = {${page.hashes.map(literal).join(', ') || '""'}};`);
}
lines.push('constexpr PageEntry kPages[] = {');
for (const [n, page] of pages.entries()) {
  lines.push(`    {${literal(page.path)}, std::span<const std::string_view>(kPage${n}, ${page.hashes.length})},`);
}
lines.push('};');
lines.push('');
lines.push('}  // namespace');
lines.push('');
lines.push('std::span<const TableEntry> entries() { return kEntries; }');
lines.push(`std::span<const std::string_view> script_hashes() { return {kScriptHashes, ${scriptHashes.length}}; }`);
lines.push('std::span<const PageEntry> pages() { return kPages; }');
lines.push('std::string_view blob() {');
lines.push('  return {vortiq_embedded_blob, static_cast<std::size_t>(vortiq_embedded_blob_end - vortiq_embedded_blob)};');
lines.push('}');
lines.push(`std::size_t plain_size() { return ${plainSize}; }`);
lines.push('');
lines.push('}  // namespace vortiq::context::embedded_table');
lines.push('');

// Written aside and renamed, so an interrupted build never leaves half a table.
writeFileSync(`${blobOut}.tmp`, blob);
renameSync(`${blobOut}.tmp`, blobOut);
writeFileSync(`${tableOut}.tmp`, lines.join('\n'));
renameSync(`${tableOut}.tmp`, tableOut);
console.log(
  `embedded front end: ${entries.length} files, ${scriptHashes.length} scripts, ${blob.length} bytes compressed, ${plainSize} bytes plain`,
);
