"""The artwork of libvelgres.so: icons and bitmaps as vector drawings.

Every image is a list of shapes on a design canvas (see ImageShape in
resources/ResourceDirectory.h); the program draws them at the size it needs.
The turning icon is a globe whose meridians and four continents turn by
7.5 degrees a frame: after the twelve frames (153 to 164) the globe has
turned 90 degrees, where its four-fold pattern meets frame 0 again, so the
animation runs on without a jump.
"""
import math

GLOBE_SEA = 0xFF1E5AA8
GLOBE_RIM = 0xFF0A2A5A
GRID = 0xFF9CCBF5
LAND = 0xFF3FA34D
LAND_EDGE = 0xFF1F6B2A
LOCK_BODY = 0xFFF2B705
LOCK_EDGE = 0xFF5A4100
WHITE = 0xFFFFFFFF

FRAME_STEP = 7.5  # degrees a frame; 12 frames = 90 degrees
CONTINENT = [(-20, 35), (5, 42), (22, 25), (18, 0), (28, -22), (8, -38), (-6, -12), (-24, 5)]


def shape(kind, points, fill=0, stroke=0, width=0.0, text="", font=0.0, bold=False):
    return {"kind": kind, "points": [float(p) for p in points], "fill": fill, "stroke": stroke,
            "width": float(width), "text": text, "font": float(font), "bold": bold}


def project(cx, cy, r, lon, lat):
    """Orthographic view of the globe; points on the far side lie on the rim."""
    lon_r, lat_r = math.radians(lon), math.radians(lat)
    if math.cos(lon_r) < 0:
        lon_r = math.copysign(math.pi / 2, math.sin(lon_r))
    return (cx + r * math.cos(lat_r) * math.sin(lon_r), cy - r * math.sin(lat_r))


def globe(cx, cy, r, turn, line=1.0):
    shapes = [shape("ellipse", [cx - r, cy - r, 2 * r, 2 * r], fill=GLOBE_SEA)]
    for k in range(4):
        base = k * 90 + turn
        visible = [math.cos(math.radians(lon + base)) > 0 for lon, _ in CONTINENT]
        if not any(visible):
            continue
        points = []
        for lon, lat in CONTINENT:
            points.extend(project(cx, cy, r, lon + base, lat))
        shapes.append(shape("polygon", points, fill=LAND, stroke=LAND_EDGE, width=line * 0.6))
    for lat in (-40, 0, 40):
        y = cy - r * math.sin(math.radians(lat))
        half = r * math.cos(math.radians(lat))
        shapes.append(shape("polyline", [cx - half, y, cx + half, y], stroke=GRID, width=line * 0.8))
    for k in range(-4, 5):
        lon = k * 45 + turn
        if not -90 < lon < 90:
            continue
        points = []
        for lat in range(-90, 91, 10):
            points.extend(project(cx, cy, r, lon, lat))
        shapes.append(shape("polyline", points, stroke=GRID, width=line * 0.8))
    shapes.append(shape("ellipse", [cx - r, cy - r, 2 * r, 2 * r], stroke=GLOBE_RIM, width=line * 1.4))
    return shapes


def padlock(x, y, size):
    """A padlock whose body's top left corner is (x, y), size wide."""
    body_h = size * 0.8
    arc = []
    for step in range(0, 181, 15):
        a = math.radians(step)
        arc.extend((x + size / 2 + size * 0.3 * math.cos(a), y - size * 0.3 * math.sin(a) + 0.5))
    return [
        shape("polyline", arc, stroke=LOCK_EDGE, width=size * 0.16),
        shape("rect", [x, y, size, body_h], fill=LOCK_BODY, stroke=LOCK_EDGE, width=size * 0.1),
        shape("ellipse", [x + size * 0.4, y + body_h * 0.3, size * 0.2, size * 0.25], fill=LOCK_EDGE),
    ]


def turning_icon(frame):
    return globe(15, 15, 13.5, frame * FRAME_STEP) + padlock(20.5, 21.5, 10)


def banner(subtitle, palette_limited):
    back = 0xFF003366 if palette_limited else 0xFF14386E
    band = 0xFF336699 if palette_limited else 0xFF2B64B0
    shapes = [shape("rect", [0, 0, 500, 80], fill=back),
              shape("rect", [0, 66, 500, 14], fill=band)]
    shapes += scaled(turning_icon(0), 6, 5, 2.2)
    shapes.append(shape("text", [90, 8, 400, 36], fill=WHITE, text="Velgrade", font=28, bold=True))
    shapes.append(shape("text", [90, 42, 400, 22], fill=0xFFCCE0FF, text=subtitle, font=15))
    return shapes


def splash(palette_limited):
    back = 0xFF003366 if palette_limited else 0xFF14386E
    shapes = [shape("rect", [0, 0, 400, 240], fill=back),
              shape("rect", [0, 200, 400, 40], fill=0xFF336699 if palette_limited else 0xFF2B64B0)]
    shapes += scaled(turning_icon(0), 20, 40, 4.0)
    shapes.append(shape("text", [150, 60, 240, 50], fill=WHITE, text="Velgrade", font=40, bold=True))
    shapes.append(shape("text", [150, 110, 240, 30], fill=0xFFCCE0FF, text="Protected Web access", font=16))
    shapes.append(shape("text", [14, 205, 380, 30], fill=WHITE, text="Starting...", font=13))
    return shapes


def scaled(shapes, dx, dy, factor):
    result = []
    for s in shapes:
        t = dict(s)
        pts = s["points"]
        if s["kind"] in ("ellipse", "rect", "text"):
            t["points"] = [dx + pts[0] * factor, dy + pts[1] * factor, pts[2] * factor, pts[3] * factor]
        else:
            t["points"] = [(dy if i % 2 else dx) + p * factor for i, p in enumerate(pts)]
        t["width"] = s["width"] * factor
        t["font"] = s["font"] * factor
        result.append(t)
    return result


BANNERS = {
    190: ("Security Profile Setup", False), 199: ("Security Profile Setup", True),
    191: ("Create Profile", False), 206: ("Create Profile", True),
    192: ("Log In", False), 198: ("Log In", True),
    193: ("Settings", False), 200: ("Settings", True),
    194: ("Password", False), 201: ("Password", True),
}


def images():
    """Every image, as (id, kind, width, height, shapes)."""
    result = [(128, "icon", 32, 32, turning_icon(0))]
    for frame in range(12):
        result.append((153 + frame, "icon", 32, 32, turning_icon(frame)))
    for number, (subtitle, limited) in BANNERS.items():
        result.append((number, "bitmap", 500, 80, banner(subtitle, limited)))
    result.append((203, "bitmap", 400, 240, splash(False)))
    result.append((147, "bitmap", 400, 240, splash(True)))
    return sorted(result)
