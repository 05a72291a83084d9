// Renders icons/belquor-logo.svg into the page's icon files with the system chromium.
// Run by hand (npm run icons) after changing the drawing; the results are committed.
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { chromiumLaunchOptions } from '../e2e/chromium.mjs';

const uiDir = join(dirname(fileURLToPath(import.meta.url)), '..');
const svg = readFileSync(join(uiDir, 'icons/belquor-logo.svg'), 'utf8');

async function renderPng(page, size) {
  await page.setViewportSize({ width: size, height: size });
  const sized = svg.replace('width="256" height="256"', `width="${size}" height="${size}"`);
  await page.setContent(`<html><body style="margin:0;background:transparent">${sized}</body></html>`);
  return page.screenshot({ omitBackground: true, clip: { x: 0, y: 0, width: size, height: size } });
}

// An ICO file holding one PNG image.
function pngIco(png, size) {
  const header = Buffer.alloc(22);
  header.writeUInt16LE(0, 0);
  header.writeUInt16LE(1, 2);
  header.writeUInt16LE(1, 4);
  header.writeUInt8(size >= 256 ? 0 : size, 6);
  header.writeUInt8(size >= 256 ? 0 : size, 7);
  header.writeUInt8(0, 8);
  header.writeUInt8(0, 9);
  header.writeUInt16LE(1, 10);
  header.writeUInt16LE(32, 12);
  header.writeUInt32LE(png.length, 14);
  header.writeUInt32LE(22, 18);
  return Buffer.concat([header, png]);
}

const browser = await chromium.launch(chromiumLaunchOptions());
try {
  const page = await browser.newPage({ deviceScaleFactor: 1 });
  writeFileSync(join(uiDir, 'public/belquor-logo.png'), await renderPng(page, 256));
  writeFileSync(join(uiDir, 'public/favicon.ico'), pngIco(await renderPng(page, 64), 64));
} finally {
  await browser.close();
}
