// A small card-shaped PNG per card id, made with zlib only. The app's card-art
// cache refuses bodies under 2,000 bytes, so the picture carries enough grain
// (and a text chunk if it still compresses too well) to stay above that.
import { deflateSync } from 'node:zlib';
import { hash } from './fixtures.mjs';

const CRC_TABLE = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const td = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(td));
  return Buffer.concat([len, td, crc]);
}

export const MIN_PNG_BYTES = 2000;
const cache = new Map();

// 192 x 256 RGB: a vertical gradient in a colour taken from the card id, a
// lighter oval "portrait" and a dark frame, with a little deterministic grain.
export function cardPng(cardId, width = 192, height = 256) {
  const key = `${cardId}@${width}x${height}`;
  const hit = cache.get(key);
  if (hit) return hit;
  const h = hash(cardId);
  const base = [(h >>> 16) & 0xff, (h >>> 8) & 0xff, h & 0xff].map((v) => 60 + (v % 150));
  let seed = h || 1;
  const rows = [];
  for (let y = 0; y < height; y++) {
    const row = Buffer.alloc(1 + width * 3);
    row[0] = 0; // filter: none
    for (let x = 0; x < width; x++) {
      seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
      const grain = (seed >>> 24) % 4;
      const dx = (x - width / 2) / (width * 0.36);
      const dy = (y - height * 0.42) / (height * 0.3);
      const inOval = dx * dx + dy * dy < 1;
      const frame = x < 6 || y < 6 || x >= width - 6 || y >= height - 6;
      for (let c = 0; c < 3; c++) {
        let v = base[c] * (0.55 + (0.45 * y) / height) + grain;
        if (inOval) v = v * 0.6 + 90;
        if (frame) v = 40 + c * 10;
        row[1 + x * 3 + c] = Math.max(0, Math.min(255, Math.round(v)));
      }
    }
    rows.push(row);
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 2; // truecolour
  const parts = [
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(Buffer.concat(rows))),
  ];
  let size = parts.reduce((n, p) => n + p.length, 0) + 12;
  if (size < MIN_PNG_BYTES) {
    const pad = `Comment\0stand-in card art for ${cardId} `.padEnd(MIN_PNG_BYTES - size, '.');
    parts.push(chunk('tEXt', Buffer.from(pad, 'latin1')));
  }
  parts.push(chunk('IEND', Buffer.alloc(0)));
  const png = Buffer.concat(parts);
  cache.set(key, png);
  return png;
}
