#!/usr/bin/env python3
"""Writes a Windows icon file with two 16x16 images of one picture: an 8-bit palette
image and a 32-bit image with alpha (both as BMP data, the form every browser reads).

usage: make-ico.py RGBA_RAW OUT.ico
RGBA_RAW holds 16*16 pixels, 4 bytes each (red, green, blue, alpha), top row first.
Python standard library only.
"""
import struct
import sys

W = H = 16


def bmp_header(bits, colours):
    # BITMAPINFOHEADER; the height counts the colour image and the AND mask together.
    return struct.pack("<IiiHHIIiiII", 40, W, 2 * H, 1, bits, 0, 0, 0, 0, colours, 0)


def and_mask(pixels):
    # 1 bit per pixel, 1 = transparent; rows bottom-up, each padded to 4 bytes.
    out = bytearray()
    for y in reversed(range(H)):
        row = 0
        for x in range(W):
            if pixels[y * W + x][3] < 128:
                row |= 1 << (W - 1 - x)
        out += struct.pack(">H", row) + b"\0\0"
    return bytes(out)


def image32(pixels):
    data = bytearray()
    for y in reversed(range(H)):
        for x in range(W):
            r, g, b, a = pixels[y * W + x]
            data += bytes((b, g, r, a))
    return bmp_header(32, 0) + bytes(data) + and_mask(pixels)


def image8(pixels):
    # 16x16 = 256 pixels, so the distinct colours always fit a 256-entry palette: exact.
    # Half-transparent edge pixels are blended onto white; clear ones are masked out.
    def solid(p):
        r, g, b, a = p
        if a < 128:
            return (255, 255, 255)
        blend = lambda c: (c * a + 255 * (255 - a) + 127) // 255
        return (blend(r), blend(g), blend(b))
    colours = []
    index = {}
    idx = []
    for p in pixels:
        c = solid(p)
        if c not in index:
            index[c] = len(colours)
            colours.append(c)
        idx.append(index[c])
    palette = b"".join(bytes((b, g, r, 0)) for (r, g, b) in colours)
    palette += b"\0\0\0\0" * (256 - len(colours))
    data = bytearray()
    for y in reversed(range(H)):
        data += bytes(idx[y * W:(y + 1) * W])
    return bmp_header(8, 256) + palette + bytes(data) + and_mask(pixels)


def main():
    raw = open(sys.argv[1], "rb").read()
    if len(raw) != W * H * 4:
        sys.exit("expected %d bytes of RGBA pixels, got %d" % (W * H * 4, len(raw)))
    pixels = [tuple(raw[i:i + 4]) for i in range(0, len(raw), 4)]
    images = [(8, image8(pixels)), (32, image32(pixels))]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for bits, data in images:
        # width, height, colour count (0 = 256 or more), reserved, planes, bit count, size, offset
        out += struct.pack("<BBBBHHII", W, H, 0, 0, 1, bits, len(data), offset)
        offset += len(data)
    out += b"".join(data for _, data in images)
    with open(sys.argv[2], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
