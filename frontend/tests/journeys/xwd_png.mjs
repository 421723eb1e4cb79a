// An X window dump (xwd, 24 or 32 bits per pixel) as a PNG, read and written the way
// shell/tests/e2e/xwd_image.py does, but in the journey's own process: a screenshot then costs
// a few tens of milliseconds rather than a second of Python walking every pixel.
import { deflateSync } from 'node:zlib';

function shiftOf(mask) {
  let shift = 0;
  while (mask !== 0 && (mask & 1) === 0) {
    mask >>>= 1;
    shift += 1;
  }
  return shift;
}

// { width, height, rgb } with three bytes a pixel, row after row.
export function readXwd(data) {
  if (data.length < 100) throw new Error('not an X11 window dump');
  const field = (index) => data.readUInt32BE(index * 4);
  const headerSize = field(0);
  if (field(1) !== 7) throw new Error('not an X11 window dump');
  const width = field(4);
  const height = field(5);
  const byteOrder = field(7);
  const bitsPerPixel = field(11);
  const bytesPerLine = field(12);
  const masks = [field(14), field(15), field(16)];
  const colors = field(19);
  if (bitsPerPixel !== 24 && bitsPerPixel !== 32) throw new Error(`unsupported pixel size ${bitsPerPixel}`);
  const offset = headerSize + colors * 12;
  const step = bitsPerPixel / 8;
  if (offset + (height - 1) * bytesPerLine + width * step > data.length) throw new Error('the window dump is cut short');
  const shifts = masks.map(shiftOf);
  const rgb = Buffer.alloc(width * height * 3);
  // The usual visual keeps each colour in a byte of its own: copied straight from its place.
  const places = masks.map((mask, c) => {
    if (shifts[c] % 8 !== 0 || mask >>> shifts[c] !== 0xff || shifts[c] / 8 >= step) return -1;
    return byteOrder === 0 ? shifts[c] / 8 : step - 1 - shifts[c] / 8;
  });
  let out = 0;
  if (places.every((place) => place >= 0)) {
    const [r, g, b] = places;
    for (let y = 0; y < height; y += 1) {
      const end = offset + y * bytesPerLine + width * step;
      for (let at = offset + y * bytesPerLine; at < end; at += step) {
        rgb[out] = data[at + r];
        rgb[out + 1] = data[at + g];
        rgb[out + 2] = data[at + b];
        out += 3;
      }
    }
    return { width, height, rgb };
  }
  for (let y = 0; y < height; y += 1) {
    let at = offset + y * bytesPerLine;
    for (let x = 0; x < width; x += 1, at += step) {
      let value = 0;
      if (byteOrder === 0) {
        for (let i = step - 1; i >= 0; i -= 1) value = value * 256 + data[at + i];
      } else {
        for (let i = 0; i < step; i += 1) value = value * 256 + data[at + i];
      }
      for (let c = 0; c < 3; c += 1) {
        const channel = ((value & masks[c]) >>> 0) / 2 ** shifts[c];
        if (channel > 255) throw new Error('a colour channel wider than eight bits');
        rgb[out] = channel;
        out += 1;
      }
    }
  }
  return { width, height, rgb };
}

const k_crc_table = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) c = k_crc_table[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(kind, body) {
  const head = Buffer.alloc(4);
  head.writeUInt32BE(body.length);
  const typed = Buffer.concat([Buffer.from(kind, 'latin1'), body]);
  const tail = Buffer.alloc(4);
  tail.writeUInt32BE(crc32(typed));
  return Buffer.concat([head, typed, tail]);
}

// The PNG file (eight-bit RGB, no interlace) of what readXwd gave.
export function pngOf({ width, height, rgb }) {
  const line = width * 3;
  const raw = Buffer.alloc((line + 1) * height);
  for (let y = 0; y < height; y += 1) rgb.copy(raw, y * (line + 1) + 1, y * line, (y + 1) * line);
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(raw, { level: 6 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}
