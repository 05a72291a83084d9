import { useEffect, useState } from 'react';

/**
 * How many of `total` items to show: up to `step` at once, then `step` more each turn of the
 * page until all show. A long list then renders in short tasks, not in one that holds the page.
 */
export function useGrowingCount(total: number, step: number): number {
  const [shown, setShown] = useState(() => Math.min(total, step));
  const count = Math.min(total, Math.max(shown, step));
  useEffect(() => {
    if (count >= total) return;
    const timer = setTimeout(() => setShown(count + step), 0);
    return () => clearTimeout(timer);
  }, [count, total, step]);
  return count;
}
