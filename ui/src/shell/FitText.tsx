import { useLayoutEffect, useRef, useState } from 'react';

/** The font size for a text, and where it is broken: after this many characters (0: not broken). */
type Fit = { text: string; size: number; split: number };

/** The width of each text at the box's font at `size`, measured on one line beside the box's content. */
function textWidths(box: HTMLElement, size: number, texts: string[]): number[] {
  const probe = document.createElement('span');
  probe.setAttribute('aria-hidden', 'true');
  probe.style.cssText = `position:absolute;visibility:hidden;white-space:pre;font-size:${size}px`;
  box.appendChild(probe);
  try {
    return texts.map((text) => {
      probe.textContent = text;
      return probe.getBoundingClientRect().width;
    });
  } finally {
    probe.remove();
  }
}

/** The break of one word over two lines, the first ending in a hyphen, whose wider line is narrowest. */
function balancedSplit(box: HTMLElement, size: number, chars: string[]): number {
  const splits = chars.slice(1).map((_, i) => i + 1);
  const widths = textWidths(
    box,
    size,
    splits.flatMap((at) => [`${chars.slice(0, at).join('')}-`, chars.slice(at).join('')]),
  );
  let best = 0;
  let bestWidth = Infinity;
  splits.forEach((at, i) => {
    const wider = Math.max(widths[2 * i], widths[2 * i + 1]);
    if (wider < bestWidth) [best, bestWidth] = [at, wider];
  });
  return best;
}

/**
 * Text that shrinks its font, down to `minSize`, until its widest word fits its box (the box
 * wraps between words). A single word still too wide at `minSize` is broken over two lines, the
 * first ending in a visible hyphen that is no part of the text: what the label holds and what a
 * screen reader reads stays the whole word.
 */
export function FitText({
  children,
  maxSize,
  minSize,
  className,
}: {
  children: string;
  maxSize: number;
  minSize: number;
  className?: string;
}) {
  const ref = useRef<HTMLSpanElement>(null);
  const [fit, setFit] = useState<Fit>({ text: children, size: maxSize, split: 0 });

  // Fitted at the next frame, ahead of its paint: measuring within the commit would lay out the
  // whole new page inside that one task.
  useLayoutEffect(() => {
    const box = ref.current;
    if (!box) return;
    const frame = requestAnimationFrame(() => {
      const style = getComputedStyle(box);
      const room = box.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
      const words = children.split(/\s+/).filter(Boolean);
      const widest = (size: number) => Math.max(0, ...textWidths(box, size, words));
      let size = maxSize;
      while (size > minSize && widest(size) > room) size = Math.max(minSize, size - 0.5);
      const chars = Array.from(children);
      const split = words.length === 1 && chars.length > 1 && widest(size) > room ? balancedSplit(box, size, chars) : 0;
      setFit({ text: children, size, split });
    });
    return () => cancelAnimationFrame(frame);
  }, [children, maxSize, minSize]);

  const chars = Array.from(children);
  // A new text is shown whole until its own fit is measured.
  const split = fit.text === children ? fit.split : 0;
  return (
    <span ref={ref} className={className} style={{ fontSize: fit.size }}>
      {split === 0 ? (
        children
      ) : (
        <>
          {chars.slice(0, split).join('')}
          <span className="fit-text-hyphen" aria-hidden="true" />
          <wbr />
          {chars.slice(split).join('')}
        </>
      )}
    </span>
  );
}
