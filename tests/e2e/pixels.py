"""Pixels: X window dumps (xwd's format) decoded into rows of RGB bytes, one window's picture
to sample in the page's own coordinates, PNG files written without an image tool, and the
luminance of a colour."""

from __future__ import annotations

import os
import struct
import subprocess
import zlib
from typing import TYPE_CHECKING, Optional

if TYPE_CHECKING:
    from tests.e2e.page import Page


def xwd_rows(dump: bytes) -> tuple[int, int, list[bytes]]:
    """Decodes a 24/32-bit TrueColor XWD dump into (width, height, rows of RGB bytes)."""
    header = struct.unpack(">25I", dump[:100])
    header_size, width, height = header[0], header[4], header[5]
    byte_order, bits_per_pixel, bytes_per_line = header[7], header[11], header[12]
    red_mask, green_mask, blue_mask = header[14], header[15], header[16]
    ncolors = header[19]
    if bits_per_pixel not in (24, 32):
        raise RuntimeError(f"screenshot: {bits_per_pixel} bits per pixel is not handled")
    step = bits_per_pixel // 8
    pixels = dump[header_size + ncolors * 12 :]
    rows = []
    if step == 4 and (red_mask, green_mask, blue_mask) == (0xFF0000, 0xFF00, 0xFF):
        # Xvfb's layout, 0x00RRGGBB: bytes B, G, R, X per pixel (X, R, G, B most significant
        # first), taken a channel at a time.
        red, green, blue = (2, 1, 0) if byte_order == 0 else (1, 2, 3)
        for y in range(height):
            line = pixels[y * bytes_per_line : y * bytes_per_line + width * 4]
            row = bytearray(width * 3)
            row[0::3], row[1::3], row[2::3] = line[red::4], line[green::4], line[blue::4]
            rows.append(bytes(row))
        return width, height, rows

    def shift(mask: int) -> int:
        return (mask & -mask).bit_length() - 1

    rs, gs, bs = shift(red_mask), shift(green_mask), shift(blue_mask)
    endian = "little" if byte_order == 0 else "big"
    for y in range(height):
        line = pixels[y * bytes_per_line : y * bytes_per_line + width * step]
        row = bytearray()
        for x in range(0, width * step, step):
            v = int.from_bytes(line[x : x + step], endian)
            row += bytes(((v & red_mask) >> rs, (v & green_mask) >> gs, (v & blue_mask) >> bs))
        rows.append(bytes(row))
    return width, height, rows


def write_png(width: int, height: int, rows: list[bytes], path: str) -> None:
    """Writes rows of RGB bytes as an 8-bit RGB PNG file."""

    def chunk(kind: bytes, data: bytes) -> bytes:
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + row for row in rows)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


class WindowPicture:
    """One window's pixels, taken with xwd: rows of RGB bytes, to sample and to save as PNG.

    With ``page`` (the window's Page), ``pixel`` takes the page's own coordinates (what
    getBoundingClientRect answers): the page starts below the window's header bar, inside any
    border the window draws around it."""

    def __init__(self, desktop, xid: str, page: Optional["Page"] = None):
        dump = subprocess.run(["xwd", "-id", xid, "-silent"], env=desktop.env, check=True, capture_output=True,
                              timeout=30).stdout
        self.width, self.height, self.rows = xwd_rows(dump)
        self.origin = (0, 0)
        if page is not None:
            inner_width, inner_height = page.js("return [innerWidth, innerHeight]")
            side = max(0, (self.width - inner_width) // 2)
            self.origin = (side, max(0, self.height - inner_height - side))

    def pixel(self, x: int, y: int) -> tuple:
        x, y = x + self.origin[0], y + self.origin[1]
        x = min(max(int(x), 0), self.width - 1)
        y = min(max(int(y), 0), self.height - 1)
        return tuple(self.rows[y][x * 3 : x * 3 + 3])

    def save(self, path: str) -> str:
        os.makedirs(os.path.dirname(path), exist_ok=True)
        write_png(self.width, self.height, self.rows, path)
        return path


def luminance(rgb: tuple) -> float:
    """Relative luminance (WCAG) of an sRGB colour, 0 for black to 1 for white."""

    def channel(value: int) -> float:
        c = value / 255
        return c / 12.92 if c <= 0.03928 else ((c + 0.055) / 1.055) ** 2.4

    r, g, b = (channel(v) for v in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b
