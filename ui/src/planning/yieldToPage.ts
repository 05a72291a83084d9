/** Lets the page's event loop run (input, painting, a cancel) before the work goes on. */
export function yieldToPage(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

/** How many digests run at once before the page gets a turn: all of them at once hold it for a long stretch. */
export const DIGEST_BATCH = 100;

/** `work` over every item, a batch at a time with a turn for the page between batches; results in item order. */
export async function mapInBatches<T, R>(
  items: readonly T[],
  work: (item: T, index: number) => Promise<R>,
  batchSize = DIGEST_BATCH,
): Promise<R[]> {
  const results: R[] = [];
  for (let start = 0; start < items.length; start += batchSize) {
    if (start > 0) await yieldToPage();
    const batch = items.slice(start, start + batchSize);
    results.push(...(await Promise.all(batch.map((item, offset) => work(item, start + offset)))));
  }
  return results;
}
