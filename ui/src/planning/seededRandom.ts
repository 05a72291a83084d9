// Seeded randomness for planning: the same seed text gives the same plans on every run and machine.

export type RandomSource = () => number;

const TWO_POW_32 = 4294967296;

/** FNV-1a over the UTF-16 code units of the text (each unit XORed in whole). */
export function hashSeedText(value: unknown): number {
  const text = String(value);
  let hash = 2166136261;
  for (let i = 0; i < text.length; i += 1) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return hash >>> 0;
}

/** Mulberry32 from the hashed seed text; each call gives a raw 32-bit word divided by 2^32. */
export function createSeededRandom(seed: unknown): RandomSource {
  return mulberry32(hashSeedText(seed) || 2654435769);
}

/** Mulberry32 steps from a 32-bit starting state, as numbers in [0, 1). */
export function mulberry32(initial: number): RandomSource {
  let state = initial >>> 0;
  return () => {
    state = (state + 1831565813) >>> 0;
    let z = state;
    z = Math.imul(z ^ (z >>> 15), z | 1);
    z ^= z + Math.imul(z ^ (z >>> 7), z | 61);
    return ((z ^ (z >>> 14)) >>> 0) / TWO_POW_32;
  };
}

function rawWord(random: RandomSource): number {
  return Math.floor(random() * TWO_POW_32);
}

/** A uniform integer in [0, n): whole 32-bit words, most significant first, masked to n's bit length, rejected until below n. */
export function randomBigIntBelow(maxExclusive: bigint | number, random: RandomSource): bigint {
  const n = BigInt(maxExclusive);
  if (n <= 0n) throw new Error('maxExclusive must be positive');
  const bits = n.toString(2).length;
  if (bits <= 32) {
    // Same words and the same rejection as the general form, without BigInt arithmetic per try.
    const bound = Number(n);
    const mask = bits === 32 ? 0xffffffff : 2 ** bits - 1;
    for (;;) {
      const value = (rawWord(random) & mask) >>> 0;
      if (value < bound) return BigInt(value);
    }
  }
  const words = Math.ceil(bits / 32);
  const mask = (1n << BigInt(bits)) - 1n;
  for (;;) {
    let value = 0n;
    for (let w = 0; w < words; w += 1) value = (value << 32n) | BigInt(rawWord(random));
    value &= mask;
    if (value < n) return value;
  }
}

/** Fisher-Yates from the end, in place: one draw for each index from the last down to 1. */
export function shuffleInPlace<T>(list: T[] | Int32Array, random: RandomSource): void {
  for (let i = list.length - 1; i >= 1; i -= 1) {
    const j = Math.floor(random() * (i + 1));
    const held = list[i];
    list[i] = list[j];
    list[j] = held;
  }
}

export function seededShuffle<T>(list: readonly T[], seed: unknown): T[] {
  const copy = list.slice();
  shuffleInPlace(copy, createSeededRandom(seed));
  return copy;
}

export function seededPermutation(n: number, seed: unknown): number[] {
  return seededShuffle(
    Array.from({ length: Math.max(0, n) }, (_, i) => i),
    seed,
  );
}
