import { type ReactNode, useLayoutEffect, useRef, useState } from 'react';

/**
 * Text that shrinks its font, down to `minSize`, until its widest line (or word, where
 * the box lets it wrap) fits its box.
 */
export function FitText({
  children,
  maxSize,
  minSize,
  className,
}: {
  children: ReactNode;
  maxSize: number;
  minSize: number;
  className?: string;
}) {
  const ref = useRef<HTMLSpanElement>(null);
  const [size, setSize] = useState(maxSize);

  // Fitted at the next frame, ahead of its paint: measuring within the commit would lay out the
  // whole new page inside that one task.
  useLayoutEffect(() => {
    const box = ref.current;
    if (!box) return;
    const frame = requestAnimationFrame(() => {
      let next = maxSize;
      box.style.fontSize = `${next}px`;
      while (next > minSize && box.scrollWidth > box.clientWidth) {
        next = Math.max(minSize, next - 0.5);
        box.style.fontSize = `${next}px`;
      }
      setSize(next);
    });
    return () => cancelAnimationFrame(frame);
  }, [children, maxSize, minSize]);

  return (
    <span ref={ref} className={className} style={{ fontSize: size }}>
      {children}
    </span>
  );
}
