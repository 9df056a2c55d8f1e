#!/usr/bin/python3
"""Writes a thumbnail cache entry the way another program would, for the cache tests.

Usage: write_entry.py PATH WIDTH HEIGHT RRGGBB KEY=VALUE... (a solid picture with the
given text chunks; folders are created).
"""
import os
import sys

from PIL import Image
from PIL.PngImagePlugin import PngInfo

path, width, height, colour = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
info = PngInfo()
for pair in sys.argv[5:]:
    key, _, value = pair.partition("=")
    info.add_text(key, value)
os.makedirs(os.path.dirname(path), exist_ok=True)
Image.new("RGB", (width, height), "#" + colour).save(path, pnginfo=info)
