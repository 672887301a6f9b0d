#!/usr/bin/env python3
"""Renders assets/kalmera.ico and assets/logo.png from the SVG sources beside this file.

Needs rsvg-convert (Debian package librsvg2-bin) and the DejaVu fonts. Only run it when
the artwork changes: the build uses the committed PNG and ICO files and needs no renderer.
"""
import pathlib
import re
import struct
import subprocess

HERE = pathlib.Path(__file__).resolve().parent
ASSETS = HERE.parent
ICON_SIZES = [16, 24, 32, 48, 64, 128, 256]


def render(svg: str, width: int, height: int) -> bytes:
    return subprocess.run(
        ["rsvg-convert", "--format=png", f"--width={width}", f"--height={height}"],
        input=svg.encode(), stdout=subprocess.PIPE, check=True).stdout


def emblem_body(svg: str) -> str:
    """The emblem's defs and shapes, without the outer <svg> element."""
    return re.search(r"<svg[^>]*>(.*)</svg>", svg, re.S).group(1)


def pack_ico(images: list[tuple[int, bytes]]) -> bytes:
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries, blobs = b"", b""
    for size, png in images:
        side = 0 if size == 256 else size  # 0 stands for 256 in the directory
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(png), offset)
        blobs += png
        offset += len(png)
    return header + entries + blobs


def main() -> None:
    emblem = (HERE / "emblem.svg").read_text()
    images = [(size, render(emblem, size, size)) for size in ICON_SIZES]
    (ASSETS / "kalmera.ico").write_bytes(pack_ico(images))

    logo = (HERE / "logo.svg").read_text().replace("<!--EMBLEM-->", emblem_body(emblem))
    (ASSETS / "logo.png").write_bytes(render(logo, 1000, 312))


if __name__ == "__main__":
    main()
