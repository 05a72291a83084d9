// Canonical JSON and SHA-256 digests: the content identity of combinations and plans.

function canonicalNumber(value: number): string {
  if (!Number.isFinite(value)) return 'null';
  // Whole numbers in plain decimal even where the shortest form would use an exponent.
  if (Number.isInteger(value)) return BigInt(value).toString();
  return String(value);
}

/** JSON with sorted keys and no white space; a member present without a value is written as undefined. */
export function canonicalJson(value: unknown): string {
  if (value === null) return 'null';
  if (value === undefined) return 'undefined';
  switch (typeof value) {
    case 'boolean':
      return value ? 'true' : 'false';
    case 'number':
      return canonicalNumber(value);
    case 'string':
      // Escapes exactly the quotation mark, the backslash, control characters and lone surrogates.
      return JSON.stringify(value);
    case 'object':
      break;
    default:
      return 'null';
  }
  if (Array.isArray(value)) {
    const parts: string[] = [];
    // A hole and an element set to undefined both leave an empty place.
    for (let i = 0; i < value.length; i += 1) parts.push(value[i] === undefined ? '' : canonicalJson(value[i]));
    return `[${parts.join(',')}]`;
  }
  const record = value as Record<string, unknown>;
  const keys = Object.keys(record).sort();
  return `{${keys.map((key) => `${JSON.stringify(key)}:${canonicalJson(record[key])}`).join(',')}}`;
}

export async function sha256Hex(text: string): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text));
  return Array.from(new Uint8Array(digest), (byte) => byte.toString(16).padStart(2, '0')).join('');
}

export function combinationSignature(document: unknown): Promise<string> {
  return sha256Hex(canonicalJson(document));
}
