import { describe, expect, it } from 'vitest';
import {
  createSeededRandom,
  hashSeedText,
  randomBigIntBelow,
  type RandomSource,
  seededPermutation,
  seededShuffle,
} from './seededRandom';

/** A source that hands out the given 32-bit words, as a generator's results would carry them. */
function scripted(words: number[]): RandomSource & { used: () => number } {
  let next = 0;
  const source = () => {
    if (next >= words.length) throw new Error('out of scripted words');
    return words[next++] / 4294967296;
  };
  return Object.assign(source, { used: () => next });
}

describe('hashSeedText', () => {
  it.each<[string, unknown, number]>([
    ['the published value for ASCII', 'a', 3826002220],
    ['the empty text is the start value', '', 2166136261],
    ['a number is hashed as its decimal text', 42, hashSeedText('42')],
    // Byte-wise FNV over UTF-8 would give another value: each UTF-16 unit goes in whole.
    ['one code unit outside ASCII', 'é', 1812687940],
    ['two code units outside the BMP', '😀', 3409036472],
  ])('%s', (_name, value, expected) => {
    expect(hashSeedText(value)).toBe(expected);
  });
});

describe('createSeededRandom', () => {
  it('starts the published step from the hashed seed', () => {
    expect(createSeededRandom('42')()).toBe(0.3077305785845965);
    expect(createSeededRandom(42)()).toBe(0.3077305785845965);
  });

  it('keeps one state per generator', () => {
    const alone = createSeededRandom('seed');
    const expected = [alone(), alone(), alone()];
    const left = createSeededRandom('seed');
    const right = createSeededRandom('seed');
    const mixed = [left(), right(), left(), right(), left(), right()];
    expect(mixed).toEqual([expected[0], expected[0], expected[1], expected[1], expected[2], expected[2]]);
    for (const value of mixed) {
      expect(value).toBeGreaterThanOrEqual(0);
      expect(value).toBeLessThan(1);
      expect(Number.isInteger(value * 4294967296)).toBe(true);
    }
  });
});

describe('randomBigIntBelow', () => {
  it.each([0n, -1n])('refuses the bound %s', (n) => {
    expect(() => randomBigIntBelow(n, createSeededRandom('x'))).toThrow('maxExclusive must be positive');
  });

  it.each<[string, bigint, number[], bigint, number]>([
    // Each try keeps the low bit only and accepts 0: odd words are thrown away.
    ['a bound of 1 still draws until a low bit is 0', 1n, [7, 3, 8], 0n, 3],
    ['masks to the bound bit length and rejects', 10n, [0x1f, 0x23], 3n, 2],
    ['2^32 takes two words per try, high word first', 2n ** 32n, [1, 0xffffffff, 0, 5], 5n, 4],
    ['joins three words for a bound beyond 64 bits', 2n ** 70n, [0xffffff81, 2, 3], (1n << 64n) | (2n << 32n) | 3n, 3],
  ])('%s', (_name, n, words, expected, used) => {
    const source = scripted(words);
    expect(randomBigIntBelow(n, source)).toBe(expected);
    expect(source.used()).toBe(used);
  });

  it('stays below large bounds', () => {
    const random = createSeededRandom('big');
    const bound = 10n ** 30n + 7n;
    for (let i = 0; i < 200; i += 1) {
      const value = randomBigIntBelow(bound, random);
      expect(value >= 0n && value < bound).toBe(true);
    }
  });
});

describe('seeded shuffles', () => {
  it('copies the list and permutes 0 … n − 1', () => {
    const input = [1, 2, 3, 4];
    const output = seededShuffle(input, 's');
    expect(input).toEqual([1, 2, 3, 4]);
    expect([...output].sort()).toEqual([1, 2, 3, 4]);
    expect(seededPermutation(4, 's')).toEqual(seededShuffle([0, 1, 2, 3], 's'));
    expect(seededPermutation(0, 's')).toEqual([]);
  });
});
