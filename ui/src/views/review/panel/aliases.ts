// Proposals of "same person?" pairs among the name values of a case: spellings with and
// without titles, initials for given names, and surnames one typo apart.
import { normValue } from './grouping';

export interface AliasProposal {
  sensitivityType: 'name';
  canonical: string;
  alias: string;
}

interface ParsedName {
  raw: string;
  gender: 'm' | 'f' | null;
  given: string | null;
  surname: string;
}

// Longest titles first, so "Prof. Dr. med." is not read as "Prof." followed by a name.
const TITLE = /^(?:prof\.\s*dr\.?\s*med\.?|prof\.\s*dr\.?|dr\.\s*med\.?|dr\.|prof\.|pd|herr|frau)\s+/i;

function parseName(raw: string): ParsedName | null {
  const gender = /(^|[^\p{L}\p{N}])herr($|[^\p{L}\p{N}])/iu.test(raw)
    ? 'm'
    : /(^|[^\p{L}\p{N}])frau($|[^\p{L}\p{N}])/iu.test(raw)
      ? 'f'
      : null;
  let rest = raw;
  for (let m = TITLE.exec(rest); m; m = TITLE.exec(rest)) rest = rest.slice(m[0].length);
  const tokens = rest.toLowerCase().split(/\s+/).filter((t) => t !== '');
  if (tokens.length === 0) return null;
  const surname = tokens[tokens.length - 1]!;
  return { raw, gender, given: tokens.length > 1 ? tokens.slice(0, -1).join(' ') : null, surname };
}

function editDistance(a: string[], b: string[]): number {
  let prev = Array.from({ length: b.length + 1 }, (_, j) => j);
  for (let i = 1; i <= a.length; i++) {
    const cur = [i];
    for (let j = 1; j <= b.length; j++)
      cur[j] = Math.min(prev[j]! + 1, cur[j - 1]! + 1, prev[j - 1]! + (a[i - 1] === b[j - 1] ? 0 : 1));
    prev = cur;
  }
  return prev[b.length]!;
}

function surnamesSimilar(x: string, y: string): boolean {
  if (x === y) return true;
  const a = [...x];
  const b = [...y];
  if (Math.abs(a.length - b.length) > 3) return false;
  return a.length >= 5 && b.length >= 5 && editDistance(a, b) <= 1;
}

const INITIAL = /^[a-zäöü]\.?$/;
const isInitials = (g: string) => g.split(' ').every((t) => INITIAL.test(t));
const compact = (g: string) => g.replace(/[.\s]/g, '');

function givenCompatible(a: string | null, b: string | null): boolean {
  if (a === null || b === null || a === b) return true;
  const ia = isInitials(a);
  const ib = isInitials(b);
  if (ia && ib) return compact(a) === compact(b);
  if (ia === ib) return false;
  const initials = [...compact(ia ? a : b)];
  const full = (ia ? b : a).split(' ');
  return full.length >= initials.length && initials.every((c, k) => full[k]!.startsWith(c));
}

export function aliasCandidates(values: readonly { type: string; value: string }[]): AliasProposal[] {
  const seen = new Set<string>();
  const names: ParsedName[] = [];
  for (const v of values) {
    if (v.type !== 'name') continue;
    const raw = v.value.trim();
    if ([...raw].length < 4) continue;
    const key = normValue(raw);
    if (seen.has(key)) continue;
    seen.add(key);
    const parsed = parseName(raw);
    // A value that is a title only still takes its place, so it cannot pair.
    if (parsed) names.push(parsed);
  }
  const out: AliasProposal[] = [];
  for (let i = 0; i < names.length; i++)
    for (let j = i + 1; j < names.length; j++) {
      const a = names[i]!;
      const b = names[j]!;
      if (a.gender && b.gender && a.gender !== b.gender) continue;
      if (!surnamesSimilar(a.surname, b.surname)) continue;
      if (!givenCompatible(a.given, b.given)) continue;
      let canonical: ParsedName;
      if ((a.given === null) !== (b.given === null)) canonical = a.given !== null ? a : b;
      else canonical = b.raw.length > a.raw.length ? b : a;
      out.push({ sensitivityType: 'name', canonical: canonical.raw, alias: canonical === a ? b.raw : a.raw });
    }
  return out;
}
