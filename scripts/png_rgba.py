"""PNG bytes of 8-bit RGBA rows, for the scripts that draw the demonstration's assets (no imaging package needed)."""
import struct
import zlib


def png(width, height, raw):
    """raw: height rows, each a filter byte (0) followed by width RGBA pixels."""

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)  # 8 bits, RGBA
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
