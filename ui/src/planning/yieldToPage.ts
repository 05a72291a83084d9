/** Lets the page's event loop run (input, painting, a cancel) before the work goes on. */
export function yieldToPage(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}
