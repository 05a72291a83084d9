// Line glyphs of the shell that the icon set lacks, drawn on a 24 px grid.
import type { ReactNode } from 'react';

interface GlyphProps {
  size?: number;
  strokeWidth?: number;
  className?: string;
}

function glyph(name: string, paths: ReactNode) {
  function Glyph({ size = 18, strokeWidth = 1.8, className }: GlyphProps) {
    return (
      <span role="img" aria-hidden="true" className={`anticon app-glyph${className ? ` ${className}` : ''}`}>
        <svg
          width={size}
          height={size}
          viewBox="0 0 24 24"
          fill="none"
          stroke="currentColor"
          strokeWidth={strokeWidth}
          strokeLinecap="round"
          strokeLinejoin="round"
          focusable="false"
        >
          {paths}
        </svg>
      </span>
    );
  }
  Glyph.displayName = name;
  return Glyph;
}

export const WandSparklesGlyph = glyph(
  'WandSparklesGlyph',
  <>
    <path d="M4 20 15 9" />
    <path d="m13.5 7.5 3 3" />
    <path d="M18 3v3M16.5 4.5h3M7 4v2M6 5h2M19 14v2M18 15h2" />
  </>,
);

export const ClapperboardGlyph = glyph(
  'ClapperboardGlyph',
  <>
    <rect x="3.5" y="9.5" width="17" height="11" rx="1.5" />
    <path d="m3.6 9.4 15.8-4.3-.9-3.2L2.7 6.2z" />
    <path d="m7.7 4.9 2.6 3.2M12.6 3.6l2.6 3.2" />
  </>,
);

export const ClipboardListGlyph = glyph(
  'ClipboardListGlyph',
  <>
    <rect x="5" y="4.5" width="14" height="16.5" rx="1.8" />
    <rect x="9" y="2.8" width="6" height="3.4" rx="1" />
    <path d="M9 11h6M9 14.5h6M9 18h3.5" />
  </>,
);

export const AudioLinesGlyph = glyph(
  'AudioLinesGlyph',
  <path d="M3 10v4M7 6v12M11 3v18M15 8v8M19 5v14M22 10.5v3" />,
);

export const DiscGlyph = glyph(
  'DiscGlyph',
  <>
    <circle cx="12" cy="12" r="9" />
    <circle cx="12" cy="12" r="2.5" />
    <path d="M7 12a5 5 0 0 1 5-5" />
  </>,
);

export const ArchiveGlyph = glyph(
  'ArchiveGlyph',
  <>
    <rect x="3" y="4" width="18" height="4.5" rx="1" />
    <path d="M4.5 8.5V19a1.5 1.5 0 0 0 1.5 1.5h12a1.5 1.5 0 0 0 1.5-1.5V8.5" />
    <path d="M10 12.5h4" />
  </>,
);

export const MessageBubbleGlyph = glyph(
  'MessageBubbleGlyph',
  <>
    <path d="M20.5 12a8.5 8.5 0 0 1-12.4 7.5L3.5 20.5l1-4.3A8.5 8.5 0 1 1 20.5 12z" />
    <path d="M8.5 12h.01M12 12h.01M15.5 12h.01" />
  </>,
);

export const MinusGlyph = glyph('MinusGlyph', <path d="M5 12h14" />);
export const SquareGlyph = glyph('SquareGlyph', <rect x="4" y="4" width="16" height="16" rx="1" />);
export const RestoreGlyph = glyph(
  'RestoreGlyph',
  <>
    <rect x="3.5" y="7.5" width="13" height="13" rx="1" />
    <path d="M7.5 7.5V4.5a1 1 0 0 1 1-1h11a1 1 0 0 1 1 1v11a1 1 0 0 1-1 1h-3" />
  </>,
);
export const CloseGlyph = glyph('CloseGlyph', <path d="M5 5l14 14M19 5 5 19" />);
