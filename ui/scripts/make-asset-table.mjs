// Compresses the built front end into the program's asset table.
//
// Usage: node make-asset-table.mjs <dist dir> <out dir>
// Writes <out>/assets.bin (every file as its own Brotli stream, back to back),
// <out>/assets_blob.S (embeds assets.bin) and <out>/assets_table.cpp (the index: an
// open-addressing hash table over FNV-1a 64 of the request path, built here so that a
// lookup is one hash and a short probe).
import { readdirSync, readFileSync, statSync, writeFileSync, mkdirSync, renameSync } from 'node:fs';
import { join, relative, sep, extname } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';

const [distDir, outDir] = process.argv.slice(2);
if (!distDir || !outDir) {
  console.error('usage: make-asset-table.mjs <dist dir> <out dir>');
  process.exit(2);
}

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.webp': 'image/webp',
  '.woff2': 'font/woff2',
  '.ttf': 'font/ttf',
  '.wasm': 'application/wasm',
  '.txt': 'text/plain; charset=utf-8',
};

function walk(dir) {
  const out = [];
  for (const name of readdirSync(dir).sort()) {
    const p = join(dir, name);
    if (statSync(p).isDirectory()) out.push(...walk(p));
    else out.push(p);
  }
  return out;
}

function fnv1a64(text) {
  let h = 0xcbf29ce484222325n;
  for (const b of Buffer.from(text, 'utf8')) {
    h ^= BigInt(b);
    h = (h * 0x100000001b3n) & 0xffffffffffffffffn;
  }
  return h;
}

const files = walk(distDir);
if (!files.some((f) => relative(distDir, f) === 'index.html')) {
  console.error(`[assets] ${distDir} has no index.html`);
  process.exit(1);
}

const chunks = [];
const entries = [];
let offset = 0;
for (const f of files) {
  const path = '/' + relative(distDir, f).split(sep).join('/');
  const raw = readFileSync(f);
  const br = brotliCompressSync(raw, {
    params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: raw.length },
  });
  entries.push({ path, offset, compressed: br.length, size: raw.length, type: TYPES[extname(f)] ?? 'application/octet-stream' });
  chunks.push(br);
  offset += br.length;
}

let slotCount = 1;
while (slotCount < entries.length * 2) slotCount *= 2;
const slots = new Array(slotCount).fill(-1);
entries.forEach((e, i) => {
  let s = Number(fnv1a64(e.path) & BigInt(slotCount - 1));
  while (slots[s] !== -1) s = (s + 1) & (slotCount - 1);
  slots[s] = i;
});

const cstr = (s) => JSON.stringify(s);
const cpp = `// Generated from the built front end; do not edit.
#include "desktop/asset_table.hpp"

extern "C" const unsigned char tw_assets_blob[];
extern "C" const unsigned char tw_assets_blob_end[];

namespace tw::desktop {
namespace {

constexpr AssetEntry kEntries[] = {
${entries.map((e) => `    {${cstr(e.path)}, ${e.offset}u, ${e.compressed}u, ${e.size}u, ${cstr(e.type)}},`).join('\n')}
};

constexpr int kSlots[] = {${slots.join(', ')}};
constexpr uint64_t kSlotMask = ${slotCount - 1}u;

}  // namespace

const AssetEntry* find_asset(std::string_view path) {
  uint64_t s = fnv1a64(path) & kSlotMask;
  for (;;) {
    int i = kSlots[s];
    if (i < 0) return nullptr;
    if (kEntries[i].path == path) return &kEntries[i];
    s = (s + 1) & kSlotMask;
  }
}

std::span<const AssetEntry> all_assets() { return kEntries; }

std::span<const unsigned char> compressed_bytes(const AssetEntry& e) {
  return {tw_assets_blob + e.offset, e.compressed_size};
}

}  // namespace tw::desktop
`;

const asm = `/* Generated: the compressed front end. */
    .section .rodata
    .global tw_assets_blob
    .global tw_assets_blob_end
    .balign 16
tw_assets_blob:
    .incbin "${join(outDir, 'assets.bin').replaceAll('\\', '/')}"
tw_assets_blob_end:
    .byte 0
    .section .note.GNU-stack,"",@progbits
`;

mkdirSync(outDir, { recursive: true });
// Write then rename, so an interrupted run never leaves a half table that looks fresh.
const put = (name, data) => {
  writeFileSync(join(outDir, name + '.tmp'), data);
  renameSync(join(outDir, name + '.tmp'), join(outDir, name));
};
put('assets.bin', Buffer.concat(chunks));
put('assets_table.cpp', cpp);
put('assets_blob.S', asm);
console.log(`[assets] ${entries.length} files, ${offset} compressed bytes`);
