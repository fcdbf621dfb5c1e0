#!/usr/bin/env python3
"""Prepares the bundled display and figure fonts under assets/fonts/.

Input: the latin .woff files of the npm packages @fontsource/outfit and @fontsource/space-grotesk
(for example `npm install --prefix /tmp/fonts @fontsource/outfit @fontsource/space-grotesk`).
Needs python3-fonttools (Debian). Usage:

    python3 scripts/prepare_fonts.py /tmp/fonts/node_modules/@fontsource assets/fonts

Two changes are made, both allowed by the SIL Open Font License of these fonts (no reserved
font name):
- Every weight is named after its plain family ("Outfit", "Space Grotesk") so that the font
  database offers one family with several weights instead of one family per weight.
- Space Grotesk gets its tabular digits as the default glyphs. Qt 6.4 cannot switch on the
  OpenType feature "tnum", and amounts must keep their digit columns aligned.
"""
import shutil
import sys
from pathlib import Path

from fontTools.ttLib import TTFont

FONTS = [
    ("outfit", "Outfit", [600, 700, 800], False),
    ("space-grotesk", "Space Grotesk", [600, 700], True),
]


def tabular_map(font):
    """Glyph substitutions of the font's "tnum" feature (single substitutions only)."""
    gsub = font["GSUB"].table
    mapping = {}
    for record in gsub.FeatureList.FeatureRecord:
        if record.FeatureTag != "tnum":
            continue
        for index in record.Feature.LookupListIndex:
            lookup = gsub.LookupList.Lookup[index]
            for sub in lookup.SubTable:
                if lookup.LookupType == 7:
                    sub = sub.ExtSubTable
                mapping.update(getattr(sub, "mapping", {}) or {})
    return mapping


def prepare(source_dir, target_dir, package, family, weight, tabular):
    name = f"{package}-latin-{weight}-normal.woff"
    font = TTFont(source_dir / package / "files" / name)
    table = font["name"]
    for record in list(table.names):
        if record.nameID == 1:
            record.string = family
        elif record.nameID == 2:
            record.string = "Regular"
    if tabular:
        mapping = tabular_map(font)
        if not mapping:
            sys.exit(f"{name}: no tabular figures found")
        for cmap in font["cmap"].tables:
            for code, glyph in list(cmap.cmap.items()):
                if glyph in mapping:
                    cmap.cmap[code] = mapping[glyph]
    font.flavor = "woff"
    out = target_dir / (f"{package}-tnum-latin-{weight}.woff" if tabular else name)
    font.save(out)
    print(out)


def main():
    source_dir, target_dir = Path(sys.argv[1]), Path(sys.argv[2])
    target_dir.mkdir(parents=True, exist_ok=True)
    for package, family, weights, tabular in FONTS:
        for weight in weights:
            prepare(source_dir, target_dir, package, family, weight, tabular)
        licence = family.replace(" ", "") + "-OFL.txt"
        shutil.copy(source_dir / package / "LICENSE", target_dir / licence)


if __name__ == "__main__":
    main()
