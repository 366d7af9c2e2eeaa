#!/usr/bin/env python3
"""Writes norvdeck_pictures.h, the launcher's five compiled-in XPM pictures.

    python3 src/norvdeck_pictures.py > src/norvdeck_pictures.h

Each picture is a shaded background (the shades fill the palette up to the
picture's colour count) with a small drawing and a word in a 5x7 pixel font
on top. The output is committed; run this again only to change a picture.
"""

import sys

# 5x7 glyphs, one string of five columns' bits per row ('#' = ink).
FONT = {
    "A": [" ### ", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"],
    "B": ["#### ", "#   #", "#   #", "#### ", "#   #", "#   #", "#### "],
    "C": [" ####", "#    ", "#    ", "#    ", "#    ", "#    ", " ####"],
    "E": ["#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#####"],
    "I": ["#####", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "#####"],
    "L": ["#    ", "#    ", "#    ", "#    ", "#    ", "#    ", "#####"],
    "M": ["#   #", "## ##", "# # #", "# # #", "#   #", "#   #", "#   #"],
    "N": ["#   #", "##  #", "# # #", "#  ##", "#   #", "#   #", "#   #"],
    "O": [" ### ", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "],
    "P": ["#### ", "#   #", "#   #", "#### ", "#    ", "#    ", "#    "],
    "R": ["#### ", "#   #", "#   #", "#### ", "# #  ", "#  # ", "#   #"],
    "S": [" ####", "#    ", "#    ", " ### ", "    #", "    #", "#### "],
    "T": ["#####", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  "],
    "V": ["#   #", "#   #", "#   #", "#   #", "#   #", " # # ", "  #  "],
}

# Code characters: printable, without the quote and the backslash.
CODE_CHARS = [chr(c) for c in range(33, 127) if chr(c) not in "\"\\"]


class Picture:
    def __init__(self, name, width, height, colours, cpp):
        self.name, self.w, self.h, self.colours, self.cpp = name, width, height, colours, cpp
        self.ink = []  # drawing colours, (r, g, b)
        self.pixels = [[None] * width for _ in range(height)]

    def colour(self, rgb):
        if rgb not in self.ink:
            self.ink.append(rgb)
        return ("ink", self.ink.index(rgb))

    def rect(self, x, y, w, h, rgb):
        c = self.colour(rgb)
        for yy in range(max(0, y), min(self.h, y + h)):
            for xx in range(max(0, x), min(self.w, x + w)):
                self.pixels[yy][xx] = c

    def frame(self, x, y, w, h, rgb, t=1):
        self.rect(x, y, w, t, rgb)
        self.rect(x, y + h - t, w, t, rgb)
        self.rect(x, y, t, h, rgb)
        self.rect(x + w - t, y, t, h, rgb)

    def line(self, x0, y0, x1, y1, rgb, t=1):
        steps = max(abs(x1 - x0), abs(y1 - y0), 1)
        for i in range(steps + 1):
            x = round(x0 + (x1 - x0) * i / steps)
            y = round(y0 + (y1 - y0) * i / steps)
            self.rect(x - t // 2, y - t // 2, t, t, rgb)

    def disc(self, cx, cy, r, rgb):
        c = self.colour(rgb)
        for yy in range(cy - r, cy + r + 1):
            for xx in range(cx - r, cx + r + 1):
                if 0 <= xx < self.w and 0 <= yy < self.h and (xx - cx) ** 2 + (yy - cy) ** 2 <= r * r:
                    self.pixels[yy][xx] = c

    def text(self, x, y, word, rgb, scale=1):
        for k, ch in enumerate(word):
            glyph = FONT[ch]
            for row in range(7):
                for col in range(5):
                    if glyph[row][col] == "#":
                        self.rect(x + (k * 6 + col) * scale, y + row * scale, scale, scale, rgb)

    def text_width(self, word, scale=1):
        return (len(word) * 6 - 1) * scale

    def centred_text(self, y, word, rgb, scale=1):
        self.text((self.w - self.text_width(word, scale)) // 2, y, word, rgb, scale)

    def shades(self, start, end):
        """Fills every untouched pixel with a diagonal run of shades from
        start to end; their number brings the palette to its size."""
        count = self.colours - len(self.ink)
        span = self.w + self.h - 1
        assert 1 <= count <= span, (self.name, count)
        palette = []
        taken = set(self.ink)
        for i in range(count):
            f = i / max(count - 1, 1)
            shade = [round(a + (b - a) * f) for a, b in zip(start, end)]
            # Neighbouring shades may round alike: nudge until distinct.
            while tuple(shade) in taken:
                shade[2] = (shade[2] + 1) % 256
            taken.add(tuple(shade))
            palette.append(tuple(shade))
        assert len(set(palette) | set(self.ink)) == self.colours, self.name
        for y in range(self.h):
            for x in range(self.w):
                if self.pixels[y][x] is None:
                    self.pixels[y][x] = ("shade", (x + y) * count // span)
        self.shade_palette = palette

    def xpm(self):
        rgbs = self.ink + self.shade_palette
        codes = self.codes(len(rgbs))
        lookup = {("ink", i): codes[i] for i in range(len(self.ink))}
        lookup.update({("shade", i): codes[len(self.ink) + i] for i in range(len(self.shade_palette))})
        out = ['static const char* const %s[] = {' % self.name,
               '"%d %d %d %d",' % (self.w, self.h, len(rgbs), self.cpp)]
        for code, (r, g, b) in zip(codes, rgbs):
            out.append('"%s c #%02X%02X%02X",' % (code, r, g, b))
        rows = ['"%s"' % "".join(lookup[p] for p in row) for row in self.pixels]
        out.append(",\n".join(rows) + "};")
        return "\n".join(out)

    def codes(self, n):
        if self.cpp == 1:
            assert n <= len(CODE_CHARS)
            return CODE_CHARS[:n]
        return [a + b for a in CODE_CHARS for b in CODE_CHARS][:n]


WHITE = (255, 255, 255)
INK = (20, 24, 32)


def logo():
    p = Picture("NorvLogo", 142, 42, 179, 2)
    p.centred_text(7, "NORV", (255, 214, 90), scale=4)
    # Three linked nodes under the word.
    for x in (24, 71, 118):
        p.disc(x, 38, 2, WHITE)
    p.line(26, 38, 116, 38, (180, 220, 255))
    p.shades((10, 30, 90), (20, 140, 160))
    return p


def monitor():
    p = Picture("monitor", 142, 68, 89, 2)
    p.rect(36, 6, 70, 42, (40, 44, 52))
    p.rect(40, 10, 62, 34, (8, 20, 12))
    for x in range(40, 102, 10):
        p.rect(x, 10, 1, 34, (30, 70, 40))
    for y in range(10, 44, 8):
        p.rect(40, y, 62, 1, (30, 70, 40))
    points = [(41, 38), (50, 30), (58, 34), (66, 20), (74, 26), (83, 14), (92, 22), (101, 12)]
    for a, b in zip(points, points[1:]):
        p.line(a[0], a[1], b[0], b[1], (90, 255, 120), t=2)
    p.rect(66, 48, 10, 4, (40, 44, 52))
    p.rect(56, 52, 30, 2, (40, 44, 52))
    p.centred_text(57, "MONITOR", INK)
    p.shades((200, 225, 245), (120, 170, 220))
    return p


def test():
    p = Picture("Test", 142, 68, 64, 1)
    # A check list: three lines, each with a box and a tick.
    p.rect(44, 5, 54, 46, (250, 250, 240))
    p.frame(44, 5, 54, 46, (90, 90, 90))
    for k in range(3):
        y = 11 + k * 13
        p.frame(49, y, 9, 9, (60, 60, 60))
        p.line(50, y + 4, 53, y + 7, (20, 150, 40), t=2)
        p.line(53, y + 7, 58, y - 1, (20, 150, 40), t=2)
        p.rect(62, y + 3, 30, 2, (120, 120, 130))
    p.centred_text(57, "TEST", INK)
    p.shades((250, 235, 200), (225, 180, 120))
    return p


def manage():
    p = Picture("Manage", 142, 68, 64, 1)
    # An agent box linked to three devices.
    p.rect(58, 5, 26, 14, (60, 70, 90))
    for x in (62, 68, 74):
        p.rect(x, 14, 3, 2, (120, 255, 140))
    for x in (34, 71, 108):
        p.line(71, 19, x, 36, (50, 50, 60), t=2)
        p.rect(x - 10, 36, 20, 13, (70, 90, 130))
        p.rect(x - 7, 39, 14, 7, (170, 200, 240))
    p.centred_text(57, "SNMP", INK)
    p.shades((220, 240, 220), (150, 200, 160))
    return p


def collaborate():
    p = Picture("collaborate", 142, 68, 68, 2)
    # Two people and the link between them.
    for cx, body in ((44, (200, 90, 60)), (98, (60, 110, 200))):
        p.disc(cx, 14, 7, (240, 200, 160))
        p.rect(cx - 11, 24, 22, 20, body)
    p.line(57, 30, 85, 30, (40, 40, 40), t=3)
    p.rect(66, 26, 10, 9, (255, 220, 60))
    p.centred_text(57, "COLLAB", INK)
    p.shades((245, 225, 245), (190, 160, 210))
    return p


def main():
    out = sys.stdout
    out.write("// The launcher's pictures as XPM data; written by norvdeck_pictures.py.\n")
    out.write("#ifndef NORVDECK_PICTURES_H\n#define NORVDECK_PICTURES_H\n\n")
    out.write("// clang-format off\n")
    for make in (logo, monitor, test, manage, collaborate):
        out.write(make().xpm())
        out.write("\n\n")
    out.write("// clang-format on\n\n#endif\n")


if __name__ == "__main__":
    main()
