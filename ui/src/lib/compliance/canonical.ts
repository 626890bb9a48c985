// Canonical JSON and SHA-256: the checksums printed in the compliance documents and the
// hashes of audit events must be reproducible by anyone with a JSON library and a hash
// tool, so member order and white space may not depend on how a record was built.

function kindOf(value: unknown): string {
  if (value === null) return 'null';
  if (Array.isArray(value)) return 'array';
  return typeof value;
}

function write(value: unknown, out: string[]): void {
  switch (typeof value) {
    case 'string':
    case 'boolean':
      out.push(JSON.stringify(value));
      return;
    case 'number':
      if (!Number.isFinite(value)) throw new Error('non-finite number');
      out.push(JSON.stringify(value));
      return;
    case 'object':
      if (value === null) {
        out.push('null');
        return;
      }
      if (Array.isArray(value)) {
        out.push('[');
        for (let i = 0; i < value.length; i++) {
          if (i > 0) out.push(',');
          const el: unknown = value[i];
          if (el === undefined) out.push('null');
          else write(el, out);
        }
        out.push(']');
        return;
      }
      if (Object.getPrototypeOf(value) !== Object.prototype && Object.getPrototypeOf(value) !== null)
        throw new Error(`unsupported value: ${kindOf(value)}`);
      {
        const rec = value as Record<string, unknown>;
        // Default string order compares UTF-16 code units, which is the order wanted.
        const keys = Object.keys(rec)
          .filter((k) => rec[k] !== undefined)
          .sort();
        out.push('{');
        keys.forEach((k, i) => {
          if (i > 0) out.push(',');
          out.push(JSON.stringify(k), ':');
          write(rec[k], out);
        });
        out.push('}');
      }
      return;
    default:
      throw new Error(`unsupported value: ${kindOf(value)}`);
  }
}

export function canonicalJson(value: unknown): string {
  const out: string[] = [];
  write(value, out);
  return out.join('');
}

export async function sha256Hex(bytes: ArrayBuffer | Uint8Array): Promise<string> {
  const data = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  const digest = await crypto.subtle.digest('SHA-256', data as Uint8Array<ArrayBuffer>);
  return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('');
}

// The checksum of a hashed record: SHA-256 over the UTF-8 bytes of its canonical JSON.
export async function recordChecksum(record: unknown): Promise<string> {
  return sha256Hex(new TextEncoder().encode(canonicalJson(record)));
}
