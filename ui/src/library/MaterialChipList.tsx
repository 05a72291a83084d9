// A shot's materials as chips. A pool may hold thousands: only the blocks of chips near the
// visible part of the shot panel are mounted, the others keep their place as empty blocks of
// the same height, so opening, editing and leaving the editor cost what is on show.
import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { Button, Tooltip } from 'antd';
import { CloseOutlined, VideoCameraOutlined } from '@ant-design/icons';
import type { Asset } from '../records/types';
import { toAssetUrl } from '../shell/ipc';
import { useI18n } from '../shell/i18n/LanguageProvider';

type Remove = (assetId: string) => void;

// A card re-renders on every edit of the project: a chip only when its own material changes.
const MaterialChip = memo(function MaterialChip({ asset, onRemove }: { asset: Asset; onRemove: Remove }) {
  const { t } = useI18n();
  return (
    <div className="material-chip" data-testid="material-chip">
      {asset.thumbnail_path ? (
        <img className="material-chip-thumb" src={toAssetUrl(asset.thumbnail_path)} alt="" draggable={false} />
      ) : (
        <span className="material-chip-thumb material-chip-thumb-none" aria-hidden="true">
          <VideoCameraOutlined />
        </span>
      )}
      <Tooltip title={asset.name}>
        <span className="material-chip-name">{asset.name}</span>
      </Tooltip>
      <ChipRemove
        tip={t('shot.deleteMaterial')}
        label={t('shot.deleteMaterialAria', { name: asset.name })}
        onClick={() => onRemove(asset.id)}
      />
    </div>
  );
});

/** The small cross at a chip's end, with its tooltip. */
export function ChipRemove({ tip, label, onClick }: { tip: string; label: string; onClick: () => void }) {
  return (
    <Tooltip title={tip}>
      <Button size="small" type="text" className="chip-remove" icon={<CloseOutlined />} aria-label={label} onClick={onClick} />
    </Tooltip>
  );
}

const CHIP_BLOCK = 25;
/** One chip and the gap after it, until a mounted block tells. */
const ESTIMATED_CHIP_PX = 37;
/** The gap between two chips (.material-chips). */
const CHIP_GAP_PX = 4;
/** How far above and below the panel's visible part blocks are mounted ahead of a scroll. */
const AHEAD_PX = 400;
/**
 * A chip with its gap (its thumbnail and padding, 35 px), and a card around its chips (head,
 * actions and the closed sections, 188 px), at their least with room to spare: a first render's reckoning.
 */
const CHIP_FLOOR_PX = 32;
const CARD_FLOOR_PX = 140;

/** The least height of a shot card with `count` chips, before anything is measured. */
export function cardFloorPx(count: number): number {
  return CARD_FLOOR_PX + count * CHIP_FLOOR_PX;
}

/** Without a way to see what is on show (a page rendered outside a browser) every chip is mounted. */
const canWatch = () => typeof IntersectionObserver !== 'undefined';

/** Shot panels that have had a commit: a panel new in this one still stands at its top. */
const panelsSeen = new WeakSet<Element>();

function allBlocks(count: number): Set<number> {
  return new Set(Array.from({ length: Math.ceil(count / CHIP_BLOCK) }, (_, index) => index));
}

/**
 * The blocks that may be on show at first, with every height at its least: more than the panel
 * shows rather than fewer, so they render with the list and need no second render before the
 * first paint (the observer unmounts the others after it).
 */
function firstBlocks(count: number, belowPx: number): Set<number> {
  const reach = window.innerHeight + AHEAD_PX - belowPx;
  const blocks = Math.min(Math.ceil(count / CHIP_BLOCK), reach < 0 ? 0 : Math.floor(reach / (CHIP_BLOCK * CHIP_FLOOR_PX)) + 1);
  return allBlocks(blocks * CHIP_BLOCK);
}

/**
 * `belowPx`: how far at least the list starts below the top of the shot panel (the cards above
 * it at their least height), for the blocks its first render mounts.
 */
export function MaterialChipList({ materials, onRemove, belowPx }: { materials: readonly Asset[]; onRemove: Remove; belowPx: number }) {
  const blocks = useMemo(() => {
    const out: Asset[][] = [];
    for (let start = 0; start < materials.length; start += CHIP_BLOCK) out.push(materials.slice(start, start + CHIP_BLOCK));
    return out;
  }, [materials]);
  const [mounted, setMounted] = useState(() => (canWatch() ? firstBlocks(materials.length, belowPx) : allBlocks(materials.length)));
  const list = useRef<HTMLDivElement>(null);
  // Heights of blocks once mounted; the height of one chip as the mounted ones show it.
  const heights = useRef(new Map<number, number>());
  const chipPx = useRef(ESTIMATED_CHIP_PX);
  const looked = useRef(false);

  // Before the first paint of a list: the blocks on show now, so it never shows empty blocks. Those
  // mounted but off show stay until the observer's first report, after the paint. A list that came
  // with its panel needs no look: its first blocks hold all that can be on show, and measuring here
  // would lay out the whole new page inside this commit.
  useLayoutEffect(() => {
    const element = list.current;
    if (!element || !canWatch()) return;
    const root = element.closest('.editor-panel-body');
    const withPanel = !looked.current && root !== null && !panelsSeen.has(root);
    looked.current = true;
    if (withPanel) return;
    const view = root ? root.getBoundingClientRect() : { top: 0, bottom: window.innerHeight };
    const onShow = new Set<number>();
    for (const block of element.children) {
      const box = block.getBoundingClientRect();
      if (box.bottom >= view.top - AHEAD_PX && box.top <= view.bottom + AHEAD_PX) onShow.add(Number((block as HTMLElement).dataset.block));
    }
    setMounted((current) => ([...onShow].every((index) => current.has(index)) ? current : new Set([...current, ...onShow])));
  }, [blocks]);

  useEffect(() => {
    const element = list.current;
    if (!element || !canWatch()) return;
    const root = element.closest('.editor-panel-body');
    if (root) panelsSeen.add(root);
    const observer = new IntersectionObserver(
      (entries) => {
        let measured = 0;
        let chips = 0;
        for (const entry of entries) {
          const target = entry.target as HTMLElement;
          const index = Number(target.dataset.block);
          if (target.dataset.mounted === 'true') {
            heights.current.set(index, entry.boundingClientRect.height);
            // Each chip with the gap after it: a block is one gap shorter than its chips.
            measured += entry.boundingClientRect.height + CHIP_GAP_PX;
            chips += target.childElementCount;
          }
        }
        if (chips > 0) chipPx.current = measured / chips;
        setMounted((current) => {
          let next: Set<number> | null = null;
          for (const entry of entries) {
            const index = Number((entry.target as HTMLElement).dataset.block);
            if (entry.isIntersecting === current.has(index)) continue;
            next ??= new Set(current);
            if (entry.isIntersecting) next.add(index);
            else next.delete(index);
          }
          return next ?? current;
        });
      },
      { root, rootMargin: `${AHEAD_PX}px 0px` },
    );
    for (const block of element.children) observer.observe(block);
    return () => observer.disconnect();
  }, [blocks]);

  return (
    <div className="material-chips" ref={list}>
      {blocks.map((block, index) =>
        mounted.has(index) ? (
          <div key={index} className="material-chip-block" data-block={index} data-mounted="true">
            {block.map((asset) => (
              <MaterialChip key={asset.id} asset={asset} onRemove={onRemove} />
            ))}
          </div>
        ) : (
          <div
            key={index}
            className="material-chip-block"
            data-block={index}
            style={{ height: heights.current.get(index) ?? block.length * chipPx.current - CHIP_GAP_PX }}
          />
        ),
      )}
    </div>
  );
}
