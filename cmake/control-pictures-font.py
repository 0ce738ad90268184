#!/usr/bin/python3
"""Cuts the Control Pictures block (U+2400-U+2426) out of a font, under a family name of
its own so that it never stands in for the font it came from.

    control-pictures-font.py SOURCE.ttf OUTPUT.ttf FAMILY
"""
import sys

from fontTools import subset
from fontTools.ttLib import TTFont

source, output, family = sys.argv[1:4]
options = subset.Options()
options.layout_features = []
options.hinting = True
options.name_IDs = ["*"]
options.name_languages = ["*"]
options.notdef_outline = True
font = TTFont(source)
subsetter = subset.Subsetter(options)
subsetter.populate(unicodes=range(0x2400, 0x2427))
subsetter.subset(font)
missing = [c for c in range(0x2400, 0x2427) if c not in font.getBestCmap()]
if missing:
    sys.exit("%s lacks %s" % (source, ", ".join("U+%04X" % c for c in missing)))
names = font["name"]
for record in list(names.names):
    if record.nameID in (1, 4, 16, 21):
        record.string = family
    elif record.nameID in (2, 17, 22):
        record.string = "Regular"
    elif record.nameID == 6:
        record.string = family.replace(" ", "")
    elif record.nameID == 3:
        record.string = family + " subset"
font.save(output)
