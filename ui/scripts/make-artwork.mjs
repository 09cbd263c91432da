// Draws the launcher logo and the four channel marks as PNG files in src/assets/.
// The shapes are signed-distance fields, so edges are anti-aliased at any size and
// the output is byte-for-byte the same on every run. Run with `npm run artwork`.
import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { deflateSync } from 'node:zlib';

const outDir = join(dirname(fileURLToPath(import.meta.url)), '..', 'src', 'assets');

// ---- PNG encoding (RGBA, 8 bits per channel, no filtering) ----

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

function encodePng(width, height, rgba) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 6; // colour type RGBA
  const stride = width * 4;
  const raw = Buffer.alloc((stride + 1) * height);
  for (let y = 0; y < height; y += 1) {
    rgba.copy(raw, y * (stride + 1) + 1, y * stride, (y + 1) * stride);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// ---- shapes: distance in pixels, negative inside ----

const circle = (cx, cy, r) => (x, y) => Math.hypot(x - cx, y - cy) - r;

const roundRect = (cx, cy, hw, hh, r) => (x, y) => {
  const qx = Math.abs(x - cx) - hw + r;
  const qy = Math.abs(y - cy) - hh + r;
  return Math.hypot(Math.max(qx, 0), Math.max(qy, 0)) + Math.min(Math.max(qx, qy), 0) - r;
};

const capsule = (ax, ay, bx, by, r) => (x, y) => {
  const px = x - ax;
  const py = y - ay;
  const dx = bx - ax;
  const dy = by - ay;
  const h = Math.min(1, Math.max(0, (px * dx + py * dy) / (dx * dx + dy * dy)));
  return Math.hypot(px - dx * h, py - dy * h) - r;
};

// Convex polygon with corners in clockwise screen order.
const polygon = (points) => (x, y) => {
  let outside = 0;
  let inside = -Infinity;
  for (let i = 0; i < points.length; i += 1) {
    const [ax, ay] = points[i];
    const [bx, by] = points[(i + 1) % points.length];
    const ex = bx - ax;
    const ey = by - ay;
    const len = Math.hypot(ex, ey);
    const side = ((x - ax) * ey - (y - ay) * ex) / len;
    inside = Math.max(inside, side);
    if (side > 0) outside = Math.max(outside, capsule(ax, ay, bx, by, 0)(x, y));
  }
  return inside > 0 ? outside : inside;
};

const union = (...shapes) => (x, y) => Math.min(...shapes.map((s) => s(x, y)));
const subtract = (shape, hole) => (x, y) => Math.max(shape(x, y), -hole(x, y));
const moved = (shape, ox, oy) => (x, y) => shape(x - ox, y - oy);

const hex = (text, alpha = 1) => {
  const n = Number.parseInt(text.slice(1), 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255, alpha];
};

const solid = (colour) => () => colour;

// Vertical blend from one colour at the top to another at the bottom.
const gradient = (top, bottom, height) => (_x, y) => {
  const t = Math.min(1, Math.max(0, y / height));
  return top.map((v, i) => v + (bottom[i] - v) * t);
};

// ---- rasteriser ----

function render(width, height, layers) {
  const rgba = Buffer.alloc(width * height * 4);
  for (let y = 0; y < height; y += 1) {
    for (let x = 0; x < width; x += 1) {
      let r = 0;
      let g = 0;
      let b = 0;
      let a = 0;
      for (const { shape, paint } of layers) {
        const cover = Math.min(1, Math.max(0, 0.5 - shape(x + 0.5, y + 0.5)));
        if (cover === 0) continue;
        const [pr, pg, pb, pa] = paint(x + 0.5, y + 0.5);
        const sa = pa * cover;
        const na = sa + a * (1 - sa);
        r = (pr * sa + r * a * (1 - sa)) / na;
        g = (pg * sa + g * a * (1 - sa)) / na;
        b = (pb * sa + b * a * (1 - sa)) / na;
        a = na;
      }
      const o = (y * width + x) * 4;
      rgba[o] = Math.round(r);
      rgba[o + 1] = Math.round(g);
      rgba[o + 2] = Math.round(b);
      rgba[o + 3] = Math.round(a * 255);
    }
  }
  return rgba;
}

// ---- artwork; sizes are given in units of a 100-wide design grid ----

function logo(size) {
  const u = size / 100;
  const badge = roundRect(50 * u, 50 * u, 46 * u, 46 * u, 22 * u);
  const v = union(
    capsule(29 * u, 30 * u, 50 * u, 72 * u, 7.5 * u),
    capsule(71 * u, 30 * u, 50 * u, 72 * u, 7.5 * u),
  );
  const spark = circle(50 * u, 27 * u, 5 * u);
  return render(size, size, [
    { shape: badge, paint: gradient(hex('#f25f5f'), hex('#b34747'), size) },
    { shape: v, paint: solid(hex('#f4f7fb')) },
    { shape: spark, paint: solid(hex('#f4f7fb', 0.85)) },
  ]);
}

function discordMark(size) {
  const u = size / 100;
  const face = union(
    roundRect(50 * u, 52 * u, 30 * u, 21 * u, 14 * u),
    circle(30 * u, 33 * u, 8 * u),
    circle(70 * u, 33 * u, 8 * u),
  );
  const eyes = union(circle(39 * u, 52 * u, 6 * u), circle(61 * u, 52 * u, 6 * u));
  return render(size, size, [
    { shape: circle(50 * u, 50 * u, 49 * u), paint: solid(hex('#5865f2')) },
    { shape: subtract(face, eyes), paint: solid(hex('#ffffff')) },
  ]);
}

function youtubeMark(width, height) {
  const u = width / 100;
  const cy = height / 2;
  const play = polygon([
    [41 * u, cy - 14 * u],
    [64 * u, cy],
    [41 * u, cy + 14 * u],
  ]);
  return render(width, height, [
    { shape: roundRect(50 * u, cy, 48 * u, 34 * u, 16 * u), paint: solid(hex('#ff0033')) },
    { shape: play, paint: solid(hex('#ffffff')) },
  ]);
}

function tiktokMark(size) {
  const u = size / 100;
  const note = union(
    circle(42 * u, 64 * u, 12 * u),
    capsule(50 * u, 64 * u, 50 * u, 22 * u, 4.5 * u),
    capsule(50 * u, 22 * u, 66 * u, 34 * u, 4.5 * u),
  );
  const hollow = subtract(note, circle(42 * u, 64 * u, 5 * u));
  return render(size, size, [
    { shape: roundRect(50 * u, 50 * u, 48 * u, 48 * u, 20 * u), paint: solid(hex('#101114')) },
    { shape: moved(hollow, -2.5 * u, -2.5 * u), paint: solid(hex('#25f4ee')) },
    { shape: moved(hollow, 2.5 * u, 2.5 * u), paint: solid(hex('#fe2c55')) },
    { shape: hollow, paint: solid(hex('#ffffff')) },
  ]);
}

function xMark(size) {
  const u = size / 100;
  const cross = union(
    capsule(28 * u, 25 * u, 72 * u, 75 * u, 7 * u),
    capsule(72 * u, 25 * u, 28 * u, 75 * u, 2.5 * u),
  );
  const cut = capsule(28 * u, 25 * u, 72 * u, 75 * u, 3.5 * u);
  return render(size, size, [
    { shape: roundRect(50 * u, 50 * u, 48 * u, 48 * u, 20 * u), paint: solid(hex('#000000')) },
    { shape: subtract(cross, cut), paint: solid(hex('#ffffff')) },
  ]);
}

const images = [
  ['logo.png', 444, 444, () => logo(444)],
  ['discord.png', 2160, 2160, () => discordMark(2160)],
  ['youtube.png', 554, 542, () => youtubeMark(554, 542)],
  ['tiktok.png', 400, 400, () => tiktokMark(400)],
  ['x.png', 300, 300, () => xMark(300)],
];

for (const [name, width, height, draw] of images) {
  const file = join(outDir, name);
  writeFileSync(file, encodePng(width, height, draw()));
  console.log(`wrote ${file} (${width}x${height})`);
}
