"""Writes the program's icon (image 128 of the artwork) as an SVG file, for
the desktop entry of the packages: python3 icon_svg.py OUT.svg"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import artwork  # noqa: E402


def colour(argb):
    """An SVG paint for an ARGB colour of the artwork (0: none); its colours
    are opaque."""
    if argb == 0:
        return "none"
    if argb >> 24 != 0xFF:
        raise ValueError("translucent colour %#x has no SVG form here" % argb)
    return "#%06x" % (argb & 0xFFFFFF)


def element(s):
    p = s["points"]
    paint = 'fill="%s" stroke="%s" stroke-width="%.3f"' % (colour(s["fill"]), colour(s["stroke"]), s["width"])
    if s["kind"] == "ellipse":
        return '<ellipse cx="%.3f" cy="%.3f" rx="%.3f" ry="%.3f" %s/>' % (
            p[0] + p[2] / 2, p[1] + p[3] / 2, p[2] / 2, p[3] / 2, paint)
    if s["kind"] == "rect":
        return '<rect x="%.3f" y="%.3f" width="%.3f" height="%.3f" %s/>' % (p[0], p[1], p[2], p[3], paint)
    points = " ".join("%.3f,%.3f" % (p[i], p[i + 1]) for i in range(0, len(p), 2))
    if s["kind"] == "polygon":
        return '<polygon points="%s" %s/>' % (points, paint)
    if s["kind"] == "polyline":
        return '<polyline points="%s" fill="none" stroke="%s" stroke-width="%.3f" stroke-linecap="round"/>' % (
            points, colour(s["stroke"]), s["width"])
    raise ValueError("no SVG form for shape " + s["kind"])


def main():
    number, _, width, height, shapes = next(i for i in artwork.images() if i[0] == 128)
    lines = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">'
             % (width * 8, height * 8, width, height)]
    lines += ["  " + element(s) for s in shapes]
    lines.append("</svg>")
    with open(sys.argv[1], "w", encoding="ascii") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
