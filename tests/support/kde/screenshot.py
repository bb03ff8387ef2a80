#!/usr/bin/python3
# Takes a screenshot of an area of the KWin session on the session bus
# (org.kde.KWin.ScreenShot2.CaptureArea, which hands the pixels over through
# a pipe) and writes it as an 8-bit RGBA PNG.
# Usage: screenshot.py OUT.png X Y WIDTH HEIGHT
import os
import struct
import sys
import threading
import zlib

from gi.repository import Gio, GLib

out, x, y, width, height = sys.argv[1], *map(int, sys.argv[2:6])

read_end, write_end = os.pipe()
data = bytearray()


def drain():
    with os.fdopen(read_end, 'rb') as pipe:
        while chunk := pipe.read(1 << 16):
            data.extend(chunk)


reader = threading.Thread(target=drain)
reader.start()

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
fds = Gio.UnixFDList.new()
index = fds.append(write_end)
os.close(write_end)
reply, _ = bus.call_with_unix_fd_list_sync(
    'org.kde.KWin', '/org/kde/KWin/ScreenShot2', 'org.kde.KWin.ScreenShot2', 'CaptureArea',
    GLib.Variant('(iiuua{sv}h)', (x, y, width, height, {'include-cursor': GLib.Variant('b', False), 'native-resolution': GLib.Variant('b', True)}, index)),
    GLib.VariantType('(a{sv})'), Gio.DBusCallFlags.NONE, 15000, fds, None)
del fds  # KWin holds the write end now; ours must be closed for the reader to see the end
reader.join(15)
(results,) = reply.unpack()
w, h, stride, image_format = results['width'], results['height'], results['stride'], results['format']
if len(data) < stride * h:
    sys.exit(f'{len(data)} bytes of {stride * h}')

# QImage formats: 4 RGB32, 5 ARGB32, 6 ARGB32 premultiplied (bytes B G R A on
# little-endian machines); 17 RGBA8888, 18 RGBX8888, 19 RGBA8888 premultiplied.
if image_format in (4, 5, 6):
    order = (2, 1, 0, 3)
elif image_format in (17, 18, 19):
    order = (0, 1, 2, 3)
else:
    sys.exit(f'unexpected image format {image_format}')
opaque = image_format in (4, 18)
rows = bytearray()
for row in range(h):
    line = data[row * stride: row * stride + w * 4]
    rows.append(0)  # no PNG filter
    pixels = bytearray(w * 4)
    for channel, source in enumerate(order):
        pixels[channel::4] = line[source::4]
    if opaque:
        pixels[3::4] = b'\xff' * w
    rows.extend(pixels)


def chunk(kind, body):
    return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body) & 0xFFFFFFFF)


with open(out, 'wb') as f:
    f.write(b'\x89PNG\r\n\x1a\n')
    f.write(chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0)))
    f.write(chunk(b'IDAT', zlib.compress(bytes(rows), 6)))
    f.write(chunk(b'IEND', b''))
print(f'{w} {h}')
