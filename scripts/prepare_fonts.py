#!/usr/bin/env python3
"""Prepares the bundled display and figure fonts under assets/fonts/.

Input: the latin .woff files of the npm packages @fontsource/outfit, @fontsource/space-grotesk and
@fontsource/material-icons-outlined (for example `npm install --prefix /tmp/fonts @fontsource/outfit
@fontsource/space-grotesk @fontsource/material-icons-outlined`).
Needs python3-fonttools (Debian). Usage:

    python3 scripts/prepare_fonts.py /tmp/fonts/node_modules/@fontsource assets/fonts

Two changes are made, both allowed by the SIL Open Font License of these fonts (no reserved
font name):
- Every weight is named after its plain family ("Outfit", "Space Grotesk") so that the font
  database offers one family with several weights instead of one family per weight.
- Space Grotesk gets its tabular digits as the default glyphs. Qt 6.4 cannot switch on the
  OpenType feature "tnum", and amounts must keep their digit columns aligned.

The outlined Material Icons are copied unchanged: their family is already "Material Icons
Outlined" and their names reach the icons through the font's ligatures. They are under the
Apache License 2.0 (the npm package's LICENSE file names the wrong licence), whose text is taken
from Debian's /usr/share/common-licenses.
"""
import shutil
import sys
from pathlib import Path

from fontTools.ttLib import TTFont

FONTS = [
    ("outfit", "Outfit", [600, 700, 800], False),
    ("space-grotesk", "Space Grotesk", [600, 700], True),
]

ICON_PACKAGES = ["material-icons-outlined"]
APACHE_LICENCE = Path("/usr/share/common-licenses/Apache-2.0")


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
    for package in ICON_PACKAGES:
        name = f"{package}-latin-400-normal.woff"
        shutil.copy(source_dir / package / "files" / name, target_dir / name)
        print(target_dir / name)
        shutil.copy(APACHE_LICENCE, target_dir / "MaterialIcons-Apache-2.0.txt")


if __name__ == "__main__":
    main()
