// German words of the interface: the words of the German language table that no English or
// French text uses, read from the table sources, and the visible words of a part of the page.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const tablesDir = join(dirname(fileURLToPath(import.meta.url)), '../../ui/src/i18n');
const STR = "'((?:[^'\\\\]|\\\\.)*)'";
const words = (s) => s.match(/[A-Za-zÄÖÜäöüß]{4,}/g) ?? [];

// Key → text of a one-language table (de.ts, en.ts, fr.ts).
function singleTable(file) {
  const src = readFileSync(join(tablesDir, file), 'utf8');
  const out = new Map();
  for (const m of src.matchAll(new RegExp(`'([a-zA-Z]+\\.[^']+)':\\s*${STR}`, 'g'))) out.set(m[1], m[2]);
  return out;
}

export function germanWords() {
  const de = new Set();
  const other = new Set();
  for (const file of ['viewTexts.ts', 'guideTexts.ts', 'libraryTexts.ts', 'onboardingTexts.ts']) {
    const src = readFileSync(join(tablesDir, file), 'utf8');
    const row = new RegExp(`'[a-zA-Z]+\\.[^']+':\\s*\\[\\s*${STR},\\s*${STR},\\s*${STR},?\\s*\\]`, 'g');
    for (const m of src.matchAll(row)) {
      words(m[1]).forEach((w) => de.add(w.toLowerCase()));
      [...words(m[2]), ...words(m[3])].forEach((w) => other.add(w.toLowerCase()));
    }
  }
  for (const text of singleTable('de.ts').values()) words(text).forEach((w) => de.add(w.toLowerCase()));
  for (const file of ['en.ts', 'fr.ts'])
    for (const text of singleTable(file).values()) words(text).forEach((w) => other.add(w.toLowerCase()));
  assert.ok(de.size > 1000, `too few German words read: ${de.size}`);
  // Fixed labels that read the same in every language: the profile names of the guide and
  // the file manager's entry, which carries its German name everywhere.
  const fixed = new Set(['dsgvo', 'schwärzen', 'tarnwerk']);
  return new Set([...de].filter((w) => !other.has(w) && !fixed.has(w)));
}

// Visible texts of `selector` (text, titles, accessible names, placeholders), leaving out
// parts written in German on purpose and the names of stored rows (data, not interface text).
export async function visibleText(page, selector) {
  return page.$eval(selector, (root) => {
    const out = [];
    const walk = (el) => {
      if (el.closest('[lang="de"]:not(html), .vx-cr-name') || getComputedStyle(el).display === 'none') return;
      for (const child of el.childNodes) {
        if (child.nodeType === Node.TEXT_NODE) out.push(child.textContent);
        else if (child.nodeType === Node.ELEMENT_NODE) walk(child);
      }
      for (const attr of ['title', 'aria-label', 'placeholder']) if (el.getAttribute(attr)) out.push(el.getAttribute(attr));
    };
    walk(root);
    return out.join(' \n ');
  });
}

export async function visibleWords(page, selector) {
  return words(await visibleText(page, selector));
}

export async function assertNoGerman(page, selector, german, where) {
  const found = [...new Set((await visibleWords(page, selector)).filter((w) => german.has(w.toLowerCase())))];
  assert.deepEqual(found, [], `${where}: German words ${found.join(', ')}`);
}

// Values of the program's own making that are no text for people: a missing key shown as
// itself, snake_case identifiers, upper-case engine names, JSON, undefined values.
const RAW = [
  /\b[a-z][a-zA-Z]+\.[a-z][a-zA-Z]+(?:\.[a-zA-Z_-]+)*(?![\w.-])(?<!\.(?:pdf|json|csv|txt|eml|docx|xlsx|png|de|com|org|exe))/,
  /\b[a-z]+_[a-z_]+\b/,
  /\bNONE\b|\bundefined\b|\bnull\b|\bNaN\b|\[object /,
  /\{"[a-zA-Z]/,
];

export async function assertNoRawValues(page, selector, where, allowed = []) {
  let text = await visibleText(page, selector);
  for (const a of allowed) text = text.split(a).join(' ');
  const found = RAW.map((re) => text.match(re)?.[0]).filter(Boolean);
  assert.deepEqual(found, [], `${where}: raw values ${found.join(', ')}`);
}
