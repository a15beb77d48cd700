#!/usr/bin/env python3
"""Writes the SVG sources of every picture of the plug-in's window into this folder.

Each picture is one SVG, drawn at its 1x size in pixels; scripts/render-artwork.sh renders it at
1x and 2x. The pictures share colours, fonts and a few drawing helpers, which is why they are
written from here rather than by hand one by one. The output is deterministic: running this
again writes the same bytes.

    python3 Artwork/generate.py          # writes Artwork/*.svg
"""

import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

# ------------------------------------------------------------------------------------------------
# Fonts (Debian packages, installed by scripts/render-artwork.sh)
TITLE_FONT = "Bebas Neue"     # fonts-bebas-neue: the name and the printed labels
UI_FONT = "DejaVu Sans"       # fonts-dejavu-core: the letters on the menu bar's buttons

# Colours
INK = "#f2e8d5"               # the ivory print on the enclosure
WINDOW_BG = "#2b1717"
AMBER = "#ffb13b"
AMBER_DEEP = "#d96f00"

# ------------------------------------------------------------------------------------------------
# Where the controls sit in the window (x, y, width, height), and the round or square part of each
# that is actually drawn (centre and radius in window pixels). The chassis keeps its printed labels
# off these footprints (checked below).
CONTROLS = {
    "status":      (40, 75, 72, 72),
    "dac_l":       (98, 69, 90, 90),
    "dac_r":       (163, 69, 90, 90),
    "adc_l":       (228, 69, 90, 90),
    "adc_r":       (294, 69, 90, 90),
    "dac_link":    (151, 66, 48, 48),
    "adc_link":    (282, 66, 48, 48),
    "clip_l":      (361, 88, 51, 51),
    "clip_r":      (398, 88, 51, 51),
    "volume":      (10, 140, 180, 180),
    "tone":        (152, 200, 180, 180),
    "sustain":     (290, 140, 180, 180),
    "tone_bypass": (122, 294, 72, 72),
    "lattice":     (288, 294, 72, 72),
    "fsw_preset":  (15, 450, 134, 191),
    "fsw_bypass":  (335, 450, 134, 191),
}

# Geometry of the pictures (in their own pixels)
KNOB_R = 64.0            # big knob skirt radius in its 180 square (71 %)
KNOB_CAP_R = 47.0
MINI_R = 21.0            # mini knob radius in its 90 square (47 %)
MINI_CAP_R = 14.5
LINK_C = (24.0, 18.0)    # centre of the link toggle in its 48 square
LINK_R = 9.5
PUSH_R = 20.0            # pushbutton bezel radius in its 72 square
LED_R = 10.5             # clip LED bezel radius in its 51 square
STATUS_R = 18.5          # status lamp bezel radius in its 72 square
FSW_LED_C = (67.0, 30.0)
FSW_LED_R = 10.0
FSW_C = (67.0, 112.0)
FSW_NUT_R = 36.0


def centre(name):
    x, y, w, h = CONTROLS[name]
    return x + w / 2.0, y + h / 2.0


def footprints():
    """(name, cx, cy, r) of the drawn part of every control, in window pixels, shadows included."""
    out = []
    for name in ("dac_l", "dac_r", "adc_l", "adc_r"):
        cx, cy = centre(name)
        out.append((name, cx, cy + 1, MINI_R + 3))
    for name in ("volume", "tone", "sustain"):
        cx, cy = centre(name)
        out.append((name, cx, cy + 3, KNOB_R + 5))
    for name in ("dac_link", "adc_link"):
        x, y, _, _ = CONTROLS[name]
        out.append((name, x + LINK_C[0], y + LINK_C[1], LINK_R + 3))
    for name in ("tone_bypass", "lattice"):
        cx, cy = centre(name)
        out.append((name, cx, cy + 1, PUSH_R + 4))
    for name in ("clip_l", "clip_r"):
        cx, cy = centre(name)
        out.append((name, cx, cy, LED_R + 2))
    cx, cy = centre("status")
    out.append(("status", cx, cy, STATUS_R + 3))
    for name in ("fsw_preset", "fsw_bypass"):
        x, y, _, _ = CONTROLS[name]
        out.append((name + "_led", x + FSW_LED_C[0], y + FSW_LED_C[1], FSW_LED_R + 3))
        out.append((name, x + FSW_C[0], y + FSW_C[1], FSW_NUT_R + 4))
    return out


# ------------------------------------------------------------------------------------------------
# Helpers

def f(v):
    """A number as SVG text: at most 2 decimals, no trailing zeros."""
    s = f"{v:.2f}".rstrip("0").rstrip(".")
    return "0" if s in ("-0", "") else s


def svg(w, h, body, defs=""):
    head = (f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" '
            f'viewBox="0 0 {w} {h}">\n')
    d = f"<defs>\n{defs}</defs>\n" if defs else ""
    return head + d + body + "</svg>\n"


def grey(level, alpha=None):
    v = max(0, min(255, int(round(level))))
    c = f"#{v:02x}{v:02x}{v:02x}"
    return c if alpha is None else c


def mix(c1, c2, t):
    a = [int(c1[i:i + 2], 16) for i in (1, 3, 5)]
    b = [int(c2[i:i + 2], 16) for i in (1, 3, 5)]
    return "#" + "".join(f"{int(round(x + (y - x) * t)):02x}" for x, y in zip(a, b))


def light_at(theta_deg):
    """How much a surface whose outward normal points at theta (clockwise from 12 o'clock) faces
    the light, which comes from the upper left: -1 .. 1."""
    t = math.radians(theta_deg)
    nx, ny = math.sin(t), -math.cos(t)
    return (nx * -0.7071 + ny * -0.7071)


def shadow_filter(fid, blur, dx, dy, opacity):
    return (f'<filter id="{fid}" x="-50%" y="-50%" width="200%" height="200%">'
            f'<feGaussianBlur in="SourceAlpha" stdDeviation="{f(blur)}"/>'
            f'<feOffset dx="{f(dx)}" dy="{f(dy)}" result="o"/>'
            f'<feComponentTransfer><feFuncA type="linear" slope="{f(opacity)}"/></feComponentTransfer>'
            f'</filter>\n')


def blur_filter(fid, blur):
    return (f'<filter id="{fid}" x="-50%" y="-50%" width="200%" height="200%">'
            f'<feGaussianBlur stdDeviation="{f(blur)}"/></filter>\n')


def text(x, y, s, size, fill=INK, family=TITLE_FONT, weight="bold", anchor="middle",
         spacing=0.0, extra=""):
    ls = f' letter-spacing="{f(spacing)}"' if spacing else ""
    return (f'<text x="{f(x)}" y="{f(y)}" font-family="{family}" font-size="{f(size)}" '
            f'font-weight="{weight}" text-anchor="{anchor}" fill="{fill}"{ls}{extra}>{s}</text>\n')


def write(name, content):
    path = os.path.join(HERE, name + ".svg")
    with open(path, "w", encoding="utf-8", newline="\n") as fh:
        fh.write(content)
    return path


# ------------------------------------------------------------------------------------------------
# Round hardware used by several pictures

def knurled_knob(cx, cy, r, cap_r, ribs, uid):
    """A black knob seen from above: knurled skirt, bevel and a satin top with a soft highlight."""
    defs = (shadow_filter(f"{uid}sh", r * 0.09, r * 0.04, r * 0.10, 0.75)
            + blur_filter(f"{uid}bl", r * 0.05)
            + f'<radialGradient id="{uid}sk" cx="0.5" cy="0.5" r="0.5">'
              f'<stop offset="0.70" stop-color="#1c1b1b"/><stop offset="1" stop-color="#060606"/>'
              f'</radialGradient>\n'
            + f'<radialGradient id="{uid}cap" cx="0.5" cy="0.5" r="0.5" fx="0.34" fy="0.28">'
              f'<stop offset="0" stop-color="#3d3b3b"/><stop offset="0.55" stop-color="#1e1d1d"/>'
              f'<stop offset="1" stop-color="#0d0c0c"/></radialGradient>\n'
            + f'<linearGradient id="{uid}bev" x1="0.15" y1="0.1" x2="0.85" y2="0.9">'
              f'<stop offset="0" stop-color="#8d8a88"/><stop offset="0.45" stop-color="#2a2828"/>'
              f'<stop offset="1" stop-color="#050505"/></linearGradient>\n'
            + f'<radialGradient id="{uid}hl" cx="0.5" cy="0.5" r="0.5">'
              f'<stop offset="0" stop-color="#ffffff" stop-opacity="0.28"/>'
              f'<stop offset="1" stop-color="#ffffff" stop-opacity="0"/></radialGradient>\n')
    b = []
    b.append(f'<circle cx="{f(cx)}" cy="{f(cy)}" r="{f(r)}" fill="#000" filter="url(#{uid}sh)"/>\n')
    b.append(f'<circle cx="{f(cx)}" cy="{f(cy)}" r="{f(r)}" fill="url(#{uid}sk)"/>\n')
    # ribs of the knurled skirt, each lit by how much it faces the light
    rib_w = 2 * math.pi * r / ribs * 0.55
    inner = cap_r + (r - cap_r) * 0.35
    for i in range(ribs):
        a = 360.0 * i / ribs
        lit = light_at(a)
        level = 40 + 46 * max(0.0, lit) + 8 * lit
        b.append(f'<rect x="{f(cx - rib_w / 2)}" y="{f(cy - r + 0.4)}" width="{f(rib_w)}" '
                 f'height="{f(r - inner)}" rx="{f(rib_w / 2)}" fill="{grey(level)}" '
                 f'transform="rotate({f(a)} {f(cx)} {f(cy)})"/>\n')
    # a thin dark ring where the skirt meets the outer edge
    b.append(f'<circle cx="{f(cx)}" cy="{f(cy)}" r="{f(r - 0.5)}" fill="none" stroke="#000" '
             f'stroke-opacity="0.7" stroke-width="{f(max(0.8, r * 0.02))}"/>\n')
    # the shoulder between skirt and top: a bevel lit from the upper left
    b.append(f'<circle cx="{f(cx)}" cy="{f(cy)}" r="{f(cap_r + r * 0.06)}" fill="url(#{uid}bev)"/>\n')
    b.append(f'<circle cx="{f(cx)}" cy="{f(cy)}" r="{f(cap_r)}" fill="url(#{uid}cap)"/>\n')
    # fine lathe rings on the top
    for k in range(1, 5):
        rr = cap_r * (0.25 + 0.17 * k)
        b.append(f'<circle cx="{f(cx)}" cy="{f(cy)}" r="{f(rr)}" fill="none" stroke="#ffffff" '
                 f'stroke-opacity="0.035" stroke-width="{f(max(0.5, r * 0.012))}"/>\n')
    # soft highlight on the upper left of the top
    b.append(f'<ellipse cx="{f(cx - cap_r * 0.33)}" cy="{f(cy - cap_r * 0.38)}" rx="{f(cap_r * 0.55)}" '
             f'ry="{f(cap_r * 0.38)}" fill="url(#{uid}hl)" '
             f'transform="rotate(-35 {f(cx - cap_r * 0.33)} {f(cy - cap_r * 0.38)})"/>\n')
    return defs, "".join(b)


def marker(cx, cy, r0, r1, width, colour, outline_alpha=0.65):
    """A pointer straight up from r0 to r1 (distances from the centre)."""
    y0, y1 = cy - r0, cy - r1
    return (f'<line x1="{f(cx)}" y1="{f(y0)}" x2="{f(cx)}" y2="{f(y1)}" stroke="#000" '
            f'stroke-opacity="{f(outline_alpha)}" stroke-width="{f(width + max(1.2, width * 0.6))}" '
            f'stroke-linecap="round"/>\n'
            f'<line x1="{f(cx)}" y1="{f(y0)}" x2="{f(cx)}" y2="{f(y1)}" stroke="{colour}" '
            f'stroke-width="{f(width)}" stroke-linecap="round"/>\n')


def chrome_ring(cx, cy, r_out, r_in, uid, dark=False):
    """A polished metal ring (bezel) lit from the upper left."""
    top = "#f4f2ef" if not dark else "#9a9794"
    defs = (f'<linearGradient id="{uid}cr" x1="0.2" y1="0.05" x2="0.8" y2="0.95">'
            f'<stop offset="0" stop-color="{top}"/><stop offset="0.35" stop-color="#9c9894"/>'
            f'<stop offset="0.55" stop-color="#56524f"/><stop offset="0.8" stop-color="#c9c5c0"/>'
            f'<stop offset="1" stop-color="#3c3936"/></linearGradient>\n'
            f'<linearGradient id="{uid}ci" x1="0.8" y1="0.95" x2="0.2" y2="0.05">'
            f'<stop offset="0" stop-color="#e9e6e2"/><stop offset="0.5" stop-color="#6d6965"/>'
            f'<stop offset="1" stop-color="#2a2826"/></linearGradient>\n')
    mid = (r_out + r_in) / 2
    body = (f'<circle cx="{f(cx)}" cy="{f(cy)}" r="{f(mid)}" fill="none" stroke="url(#{uid}cr)" '
            f'stroke-width="{f(r_out - r_in)}"/>\n'
            f'<circle cx="{f(cx)}" cy="{f(cy)}" r="{f(r_in + 0.35)}" fill="none" stroke="url(#{uid}ci)" '
            f'stroke-width="0.7"/>\n'
            f'<circle cx="{f(cx)}" cy="{f(cy)}" r="{f(r_out - 0.3)}" fill="none" stroke="#1a1716" '
            f'stroke-opacity="0.6" stroke-width="0.6"/>\n')
    return defs, body


# ------------------------------------------------------------------------------------------------
# The thorn motif

def thorn_t_path(cx, cy, s):
    """Our mark: a "T" whose bar is an arched branch with pointed ends and whose stem is a thorn,
    with a thorn on each side. (cx, cy) is the centre of its -1..1 box, s the half size."""
    def p(x, y):
        return f"{f(cx + x * s)} {f(cy + y * s)}"
    parts = [
        # the bar
        f"M {p(-1.0, -0.64)} Q {p(0, -1.0)} {p(1.0, -0.64)} Q {p(0, -0.60)} {p(-1.0, -0.64)} Z",
        # the stem
        f"M {p(-0.15, -0.74)} L {p(0.15, -0.74)} Q {p(0.12, 0.35)} {p(0, 1.0)} "
        f"Q {p(-0.12, 0.35)} {p(-0.15, -0.74)} Z",
        # thorns on the stem
        f"M {p(-0.125, -0.22)} Q {p(-0.30, -0.28)} {p(-0.46, -0.42)} Q {p(-0.30, -0.12)} {p(-0.11, 0.02)} Z",
        f"M {p(0.105, 0.14)} Q {p(0.28, 0.08)} {p(0.42, -0.06)} Q {p(0.28, 0.26)} {p(0.085, 0.38)} Z",
        # small thorns on the bar
        f"M {p(-0.62, -0.745)} Q {p(-0.62, -0.88)} {p(-0.70, -0.98)} Q {p(-0.52, -0.86)} {p(-0.44, -0.785)} Z",
        f"M {p(0.44, -0.785)} Q {p(0.52, -0.86)} {p(0.70, -0.98)} Q {p(0.62, -0.88)} {p(0.62, -0.745)} Z",
    ]
    return " ".join(parts)


def bramble(points, width, colour, thorn_len, every, seed=0, opacity=1.0):
    """A bramble stem through the given points (a smooth curve), with thorns every `every` pixels,
    alternately on each side, leaning back towards the root like a rose's."""
    # densify with Catmull-Rom
    dense = []
    pts = [points[0]] + list(points) + [points[-1]]
    for i in range(1, len(pts) - 2):
        p0, p1, p2, p3 = pts[i - 1], pts[i], pts[i + 1], pts[i + 2]
        for k in range(16):
            t = k / 16.0
            t2, t3 = t * t, t * t * t
            x = 0.5 * ((2 * p1[0]) + (-p0[0] + p2[0]) * t + (2 * p0[0] - 5 * p1[0] + 4 * p2[0] - p3[0]) * t2
                       + (-p0[0] + 3 * p1[0] - 3 * p2[0] + p3[0]) * t3)
            y = 0.5 * ((2 * p1[1]) + (-p0[1] + p2[1]) * t + (2 * p0[1] - 5 * p1[1] + 4 * p2[1] - p3[1]) * t2
                       + (-p0[1] + 3 * p1[1] - 3 * p2[1] + p3[1]) * t3)
            dense.append((x, y))
    dense.append(points[-1])
    # the stem tapers: draw it as a filled outline
    n = len(dense)
    left, right = [], []
    lengths = [0.0]
    for i in range(1, n):
        lengths.append(lengths[-1] + math.dist(dense[i], dense[i - 1]))
    total = lengths[-1]
    for i in range(n):
        a = dense[max(0, i - 1)]
        b = dense[min(n - 1, i + 1)]
        tx, ty = b[0] - a[0], b[1] - a[1]
        ln = math.hypot(tx, ty) or 1.0
        nx, ny = -ty / ln, tx / ln
        u = lengths[i] / total
        w = width * (1.0 - 0.75 * u) / 2.0
        left.append((dense[i][0] + nx * w, dense[i][1] + ny * w))
        right.append((dense[i][0] - nx * w, dense[i][1] - ny * w))
    outline = left + right[::-1]
    d = "M " + " L ".join(f"{f(x)} {f(y)}" for x, y in outline) + " Z"
    # thorns
    next_at = every * 0.6
    side = 1 if seed % 2 == 0 else -1
    for i in range(1, n - 1):
        if lengths[i] < next_at or lengths[i] > total - every * 0.4:
            continue
        next_at += every
        a, b = dense[i - 1], dense[i + 1]
        tx, ty = b[0] - a[0], b[1] - a[1]
        ln = math.hypot(tx, ty) or 1.0
        tx, ty = tx / ln, ty / ln
        nx, ny = -ty * side, tx * side
        u = lengths[i] / total
        w = width * (1.0 - 0.75 * u) / 2.0
        L = thorn_len * (1.0 - 0.45 * u)
        bx, by = dense[i][0] + nx * w * 0.8, dense[i][1] + ny * w * 0.8
        base = L * 0.45
        p1 = (bx - tx * base, by - ty * base)
        p2 = (bx + tx * base * 0.6, by + ty * base * 0.6)
        tip = (bx + nx * L + tx * L * 0.45, by + ny * L + ty * L * 0.45)
        ctrl = (bx + nx * L * 0.35 + tx * L * 0.05, by + ny * L * 0.35 + ty * L * 0.05)
        d += (f" M {f(p1[0])} {f(p1[1])} Q {f(ctrl[0] - tx * L * 0.1)} {f(ctrl[1] - ty * L * 0.1)} "
              f"{f(tip[0])} {f(tip[1])} Q {f(ctrl[0] + tx * L * 0.2)} {f(ctrl[1] + ty * L * 0.2)} "
              f"{f(p2[0])} {f(p2[1])} Z")
        side = -side
    op = f' fill-opacity="{f(opacity)}"' if opacity < 1 else ""
    return f'<path d="{d}" fill="{colour}"{op}/>\n'


def leaf(x, y, length, angle, colour, opacity=1.0):
    """An almond leaf with a midrib line, from (x, y) pointing at angle (degrees, 0 = right)."""
    L = length
    d = (f"M 0 0 Q {f(L * 0.35)} {f(-L * 0.30)} {f(L)} 0 Q {f(L * 0.35)} {f(L * 0.30)} 0 0 Z")
    op = f' fill-opacity="{f(opacity)}"' if opacity < 1 else ""
    return (f'<g transform="translate({f(x)} {f(y)}) rotate({f(angle)})">'
            f'<path d="{d}" fill="{colour}"{op}/>'
            f'<path d="M {f(L * 0.08)} 0 L {f(L * 0.8)} 0" stroke="#000" stroke-opacity="0.35" '
            f'stroke-width="{f(max(0.5, L * 0.05))}"/></g>\n')


# ------------------------------------------------------------------------------------------------
# The chassis: the pedal's enclosure seen from above, with everything printed on it

ENCLOSURE = (3.0, 16.0, 474.0, 642.0, 26.0)   # x, y, w, h, corner radius
SCREWS = [(24, 68), (456, 68), (24, 640), (456, 640)]


def labels():
    """(text, x, baseline, size, letter spacing) of every printed label, in window pixels."""
    out = []
    sx, sy = centre("status")
    out.append(("STATUS", sx, sy - STATUS_R - 6, 11, 1.0))
    for group, l, r in (("DAC GAIN", "dac_l", "dac_r"), ("ADC GAIN", "adc_l", "adc_r")):
        (lx, ly), (rx, _) = centre(l), centre(r)
        out.append((group, (lx + rx) / 2, 64.5, 12, 1.2))
        out.append(("L", lx, ly + MINI_R + 13.5, 11, 0))
        out.append(("R", rx, ly + MINI_R + 13.5, 11, 0))
    for name in ("dac_link", "adc_link"):
        x, y, _, _ = CONTROLS[name]
        out.append(("LINK", x + LINK_C[0], y + LINK_C[1] + LINK_R + 11, 9, 0.6))
    for name, s in (("clip_l", "CLIP L"), ("clip_r", "CLIP R")):
        cx, cy = centre(name)
        out.append((s, cx, cy - LED_R - 5, 10, 0.6))
    for name, s in (("volume", "VOLUME"), ("tone", "TONE"), ("sustain", "SUSTAIN")):
        cx, cy = centre(name)
        out.append((s, cx, cy - KNOB_R - 7, 15, 1.6))
    for name, s in (("tone_bypass", "TONE BYPASS"), ("lattice", "LATTICE")):
        cx, cy = centre(name)
        out.append((s, cx, cy + PUSH_R + 16, 12, 1.0))
    for name, s in (("fsw_preset", "PRESET"), ("fsw_bypass", "BYPASS")):
        x, y, w, _ = CONTROLS[name]
        out.append((s, x + w / 2, y - 4, 14, 1.6))
    return out


def label_box(text_, x, base, size, spacing):
    """A generous box around a label printed in Bebas Neue (caps are 0.7 em high)."""
    width = 0.0
    for ch in text_:
        width += (0.22 if ch == " " else 0.21 if ch in "I" else 0.50 if ch in "MW" else 0.41) * size
        width += spacing
    return (x - width / 2 - 1, base - 0.72 * size - 1, x + width / 2 + 1, base + 1)


def check_labels():
    """Fails when a printed label would sit under the drawn part of a control."""
    bad = []
    for lab in labels():
        x0, y0, x1, y1 = label_box(*lab)
        for name, cx, cy, r in footprints():
            nx = min(max(cx, x0), x1)
            ny = min(max(cy, y0), y1)
            if math.hypot(nx - cx, ny - cy) < r:
                bad.append(f"label {lab[0]!r} {tuple(round(v) for v in (x0, y0, x1, y1))} under {name}")
    if bad:
        sys.exit("generate.py: " + "\n".join(bad))


def screw(x, y, uid, angle):
    defs = (f'<radialGradient id="{uid}" cx="0.5" cy="0.5" r="0.5" fx="0.35" fy="0.3">'
            f'<stop offset="0" stop-color="#f3f0ec"/><stop offset="0.45" stop-color="#a9a39e"/>'
            f'<stop offset="1" stop-color="#4a4541"/></radialGradient>\n')
    b = (f'<circle cx="{f(x + 0.6)}" cy="{f(y + 1.4)}" r="7.2" fill="#000" fill-opacity="0.55" '
         f'filter="url(#soft2)"/>\n'
         f'<circle cx="{f(x)}" cy="{f(y)}" r="6.6" fill="#140505" fill-opacity="0.6"/>\n'
         f'<circle cx="{f(x)}" cy="{f(y)}" r="6" fill="url(#{uid})"/>\n'
         f'<circle cx="{f(x)}" cy="{f(y)}" r="5.7" fill="none" stroke="#2a2522" stroke-opacity="0.5" '
         f'stroke-width="0.6"/>\n'
         f'<g transform="rotate({f(angle)} {f(x)} {f(y)})">'
         f'<path d="M {f(x - 3.4)} {f(y)} H {f(x + 3.4)} M {f(x)} {f(y - 3.4)} V {f(y + 3.4)}" '
         f'stroke="#2b2623" stroke-width="1.5" stroke-linecap="round"/>'
         f'<path d="M {f(x - 3.1)} {f(y + 0.7)} H {f(x + 3.1)} M {f(x + 0.7)} {f(y - 3.1)} V {f(y + 3.1)}" '
         f'stroke="#ffffff" stroke-opacity="0.35" stroke-width="0.5" stroke-linecap="round"/></g>\n')
    return defs, b


def chassis():
    W, H = 480, 660
    ex, ey, ew, eh, er = ENCLOSURE
    rect = f'x="{f(ex)}" y="{f(ey)}" width="{f(ew)}" height="{f(eh)}" rx="{f(er)}"'
    region = f'x="{f(ex)}" y="{f(ey)}" width="{f(ew)}" height="{f(eh)}"'
    defs = []
    defs.append(f'<clipPath id="box"><rect {rect}/></clipPath>\n')
    defs.append(blur_filter("soft2", 1.2))
    defs.append(blur_filter("soft6", 6))
    # the enamel: a deep oxblood, lighter where the light falls
    defs.append('<radialGradient id="enamel" gradientUnits="userSpaceOnUse" cx="190" cy="250" r="520">'
                '<stop offset="0" stop-color="#6c1b19"/><stop offset="0.55" stop-color="#511312"/>'
                '<stop offset="1" stop-color="#2e0808"/></radialGradient>\n')
    # grain, mottling and metallic flake in the finish
    defs.append(f'<filter id="grain" filterUnits="userSpaceOnUse" {region} color-interpolation-filters="sRGB">'
                '<feTurbulence type="fractalNoise" baseFrequency="0.9" numOctaves="2" seed="11" result="n"/>'
                '<feColorMatrix in="n" type="matrix" result="light" values="0 0 0 0 1  0 0 0 0 0.74  '
                '0 0 0 0 0.7  0.30 0 0 0 -0.135"/>'
                '<feColorMatrix in="n" type="matrix" result="dark" values="0 0 0 0 0.05  0 0 0 0 0  '
                '0 0 0 0 0  0 0.6 0 0 -0.24"/>'
                '<feTurbulence type="fractalNoise" baseFrequency="1.7" numOctaves="1" seed="5" result="f"/>'
                '<feColorMatrix in="f" type="matrix" result="flake" values="0 0 0 0 1  0 0 0 0 0.78  '
                '0 0 0 0 0.6  0 0 6 0 -4.1"/>'
                '<feTurbulence type="fractalNoise" baseFrequency="0.012" numOctaves="3" seed="2" result="m"/>'
                '<feColorMatrix in="m" type="matrix" result="mottle" values="0 0 0 0 0.1  0 0 0 0 0  '
                '0 0 0 0 0  0 0 0 0.9 -0.38"/>'
                '<feMerge><feMergeNode in="mottle"/><feMergeNode in="dark"/><feMergeNode in="light"/>'
                '<feMergeNode in="flake"/></feMerge></filter>\n')
    # the rounded edge of the die-cast box: lit from the upper left
    defs.append(f'<filter id="bevel" filterUnits="userSpaceOnUse" x="0" y="0" width="{W}" height="{H}" '
                'color-interpolation-filters="sRGB">'
                '<feGaussianBlur in="SourceAlpha" stdDeviation="6" result="h"/>'
                '<feDiffuseLighting in="h" surfaceScale="10" diffuseConstant="1" lighting-color="#ffffff" '
                'result="l"><feDistantLight azimuth="225" elevation="42"/></feDiffuseLighting>'
                '<feColorMatrix in="l" type="matrix" result="s" values="0 0 0 0 1  0 0 0 0 0.86  '
                '0 0 0 0 0.8  3.2 0 0 0 -2.25"/>'
                '<feComposite in="s" in2="SourceAlpha" operator="in" result="hi"/>'
                '<feDiffuseLighting in="h" surfaceScale="10" diffuseConstant="1" lighting-color="#ffffff" '
                'result="d"><feDistantLight azimuth="225" elevation="55"/></feDiffuseLighting>'
                '<feColorMatrix in="d" type="matrix" result="dk" values="0 0 0 0 0  0 0 0 0 0  0 0 0 0 0  '
                '-1.9 0 0 0 1.56"/>'
                '<feComposite in="dk" in2="SourceAlpha" operator="in" result="lo"/>'
                '<feMerge><feMergeNode in="lo"/><feMergeNode in="hi"/></feMerge></filter>\n')
    b = []
    b.append(f'<rect width="{W}" height="{H}" fill="{WINDOW_BG}"/>\n')
    # shadow of the box on the desk
    b.append(f'<rect x="{f(ex + 2)}" y="{f(ey + 5)}" width="{f(ew - 4)}" height="{f(eh - 4)}" rx="{f(er)}" '
             f'fill="#000" fill-opacity="0.7" filter="url(#soft6)"/>\n')
    b.append(f'<rect {rect} fill="url(#enamel)"/>\n')
    b.append(f'<g clip-path="url(#box)"><rect {region} fill="#000" filter="url(#grain)"/></g>\n')
    b.append(f'<rect {rect} fill="#000" filter="url(#bevel)"/>\n')
    # a crisp dark line at the very edge
    b.append(f'<rect x="{f(ex + 0.5)}" y="{f(ey + 0.5)}" width="{f(ew - 1)}" height="{f(eh - 1)}" '
             f'rx="{f(er - 0.5)}" fill="none" stroke="#0d0303" stroke-opacity="0.8" stroke-width="1"/>\n')

    # ---- the print
    ink = []
    for s, x, base, size, spacing in labels():
        ink.append(text(x, base, s, size, spacing=spacing))
    # brackets of the two gain groups
    for l, r in (("dac_l", "dac_r"), ("adc_l", "adc_r")):
        (lx, _), (rx, _) = centre(l), centre(r)
        mid = (lx + rx) / 2
        half = 22
        y = 60.5
        ink.append(f'<path d="M {f(lx - 4)} {f(y + 6)} V {f(y)} H {f(mid - half)} M {f(mid + half)} {f(y)} '
                   f'H {f(rx + 4)} V {f(y + 6)}" fill="none" stroke="{INK}" stroke-width="1.1" '
                   f'stroke-linecap="round" stroke-linejoin="round"/>\n')
    # the name
    ink.append(text(240, 432, "THORNVALE", 60, spacing=5.5))
    # bramble flourishes either side of the name's baseline and the mark between the footswitches
    ink.append(bramble([(236, 446), (200, 441), (165, 446), (128, 440)], 3.2, INK, 6.5, 13, seed=1))
    ink.append(bramble([(244, 446), (280, 441), (315, 446), (352, 440)], 3.2, INK, 6.5, 13, seed=0))
    ink.append(leaf(181, 443, 10, -150, INK))
    ink.append(leaf(299, 443, 10, -30, INK))
    ink.append(f'<circle cx="240" cy="446" r="2.6" fill="{INK}"/>\n')
    ink.append(f'<path d="{thorn_t_path(242, 528, 40)}" fill="{INK}"/>\n')
    ink.append(text(242, 604, "FUZZ", 22, spacing=7))
    ink.append(text(242, 628, "MARROWFIELD", 11, spacing=3.2))
    b.append('<g>\n' + "".join(ink) + '</g>\n')

    for i, (x, y) in enumerate(SCREWS):
        d, s = screw(x, y, f"scr{i}", (17, 61, 104, 148)[i])
        defs.append(d)
        b.append(s)
    return svg(W, H, "".join(b), "".join(defs))



# ------------------------------------------------------------------------------------------------
# The controls

def knob_main():
    d, b = knurled_knob(90, 90, KNOB_R, KNOB_CAP_R, 60, "k")
    return svg(180, 180, b, d)


def knob_marker():
    return svg(180, 180, marker(90, 90, 13, KNOB_R - 4, 5.2, "#fbf6ec"))


def mini_knob():
    d, b = knurled_knob(45, 45, MINI_R, MINI_CAP_R, 28, "m")
    return svg(90, 90, b, d)


def mini_marker(colour):
    return svg(90, 90, marker(45, 45, 4.5, MINI_R - 1.5, 2.6, colour, 0.8))


def glow(cx, cy, r, colour, opacity, uid):
    defs = (f'<radialGradient id="{uid}" cx="0.5" cy="0.5" r="0.5">'
            f'<stop offset="0" stop-color="{colour}" stop-opacity="{f(opacity)}"/>'
            f'<stop offset="0.45" stop-color="{colour}" stop-opacity="{f(opacity * 0.45)}"/>'
            f'<stop offset="1" stop-color="{colour}" stop-opacity="0"/></radialGradient>\n')
    return defs, f'<circle cx="{f(cx)}" cy="{f(cy)}" r="{f(r)}" fill="url(#{uid})"/>\n'


def chain_icon(cx, cy, s, colour):
    """Two interlocked links, leaning 45 degrees; s is the icon's half size."""
    w, h, t = s * 0.62, s * 1.05, s * 0.22
    def link(dx, dy):
        return (f'<rect x="{f(cx + dx - w / 2)}" y="{f(cy + dy - h / 2)}" width="{f(w)}" height="{f(h)}" '
                f'rx="{f(w / 2)}" fill="none" stroke="{colour}" stroke-width="{f(t)}"/>')
    return (f'<g transform="rotate(45 {f(cx)} {f(cy)})">' + link(0, -s * 0.42) + link(0, s * 0.42)
            + '</g>\n')


def link_toggle(on):
    cx, cy = LINK_C
    defs = [shadow_filter("sh", 1.2, 0.6, 1.4, 0.8)]
    b = []
    if on:
        d, g = glow(cx, cy, LINK_R + 9, AMBER, 0.55, "gl")
        defs.append(d)
        b.append(g)
    b.append(f'<circle cx="{f(cx)}" cy="{f(cy)}" r="{f(LINK_R)}" fill="#000" filter="url(#sh)"/>\n')
    d, ring = chrome_ring(cx, cy, LINK_R, LINK_R - 2.2, "c")
    defs.append(d)
    cap = LINK_R - 2.2
    if on:
        defs.append(f'<radialGradient id="cap" cx="0.5" cy="0.5" r="0.5" fx="0.42" fy="0.38">'
                    f'<stop offset="0" stop-color="#fff1c4"/><stop offset="0.35" stop-color="{AMBER}"/>'
                    f'<stop offset="1" stop-color="{AMBER_DEEP}"/></radialGradient>\n')
        icon = chain_icon(cx, cy, cap * 0.72, "#5a2600")
    else:
        defs.append('<radialGradient id="cap" cx="0.5" cy="0.5" r="0.5" fx="0.38" fy="0.32">'
                    '<stop offset="0" stop-color="#3e3432"/><stop offset="1" stop-color="#120e0d"/>'
                    '</radialGradient>\n')
        icon = chain_icon(cx, cy, cap * 0.72, "#8b7d78")
    b.append(f'<circle cx="{f(cx)}" cy="{f(cy)}" r="{f(cap)}" fill="url(#cap)"/>\n')
    b.append(icon)
    b.append(ring)
    b.append(f'<ellipse cx="{f(cx - 2)}" cy="{f(cy - 2.6)}" rx="3.2" ry="1.8" fill="#fff" '
             f'fill-opacity="{0.45 if on else 0.16}" transform="rotate(-35 {f(cx - 2)} {f(cy - 2.6)})"/>\n')
    return svg(48, 48, "".join(b), "".join(defs))


def pushbutton(on):
    cx = cy = 36.0
    defs = [shadow_filter("sh", 1.8, 1.0, 2.4, 0.85)]
    b = []
    if on:
        d, g = glow(cx, cy, PUSH_R + 14, AMBER, 0.6, "gl")
        defs.append(d)
        b.append(g)
    b.append(f'<circle cx="{f(cx)}" cy="{f(cy)}" r="{f(PUSH_R)}" fill="#000" filter="url(#sh)"/>\n')
    d, ring = chrome_ring(cx, cy, PUSH_R, PUSH_R - 4.2, "c")
    defs.append(d)
    # the light ring between bezel and cap
    gap_r = PUSH_R - 4.2
    if on:
        defs.append(f'<radialGradient id="lr" cx="0.5" cy="0.5" r="0.5">'
                    f'<stop offset="0.7" stop-color="#fff0c0"/><stop offset="0.85" stop-color="{AMBER}"/>'
                    f'<stop offset="1" stop-color="{AMBER_DEEP}"/></radialGradient>\n')
        b.append(f'<circle cx="{f(cx)}" cy="{f(cy)}" r="{f(gap_r)}" fill="url(#lr)"/>\n')
    else:
        b.append(f'<circle cx="{f(cx)}" cy="{f(cy)}" r="{f(gap_r)}" fill="#1b0f0c"/>\n')
    b.append(ring)
    # the cap: pressed in, it sits lower (smaller, less shadow, duller)
    cap_r = gap_r - (2.6 if on else 1.8)
    ccy = cy + (0.6 if on else 0)
    defs.append(shadow_filter("csh", 1.0, 0.4, 1.2 if not on else 0.4, 0.9))
    defs.append('<radialGradient id="cap" cx="0.5" cy="0.5" r="0.5" fx="0.36" fy="0.3">'
                f'<stop offset="0" stop-color="{"#4a4543" if not on else "#3a3331"}"/>'
                '<stop offset="0.6" stop-color="#1c1918"/><stop offset="1" stop-color="#0a0908"/>'
                '</radialGradient>\n')
    b.append(f'<circle cx="{f(cx)}" cy="{f(ccy)}" r="{f(cap_r)}" fill="#000" filter="url(#csh)"/>\n')
    b.append(f'<circle cx="{f(cx)}" cy="{f(ccy)}" r="{f(cap_r)}" fill="url(#cap)"/>\n')
    b.append(f'<circle cx="{f(cx)}" cy="{f(ccy)}" r="{f(cap_r - 2.2)}" fill="none" stroke="#fff" '
             f'stroke-opacity="0.06" stroke-width="1"/>\n')
    b.append(f'<ellipse cx="{f(cx - 4)}" cy="{f(ccy - 5)}" rx="5.5" ry="3" fill="#fff" '
             f'fill-opacity="{0.10 if on else 0.16}" transform="rotate(-35 {f(cx - 4)} {f(ccy - 5)})" '
             f'filter="url(#bl)"/>\n')
    defs.append(blur_filter("bl", 0.8))
    return svg(72, 72, "".join(b), "".join(defs))


def lens(cx, cy, r, lit, colours, uid):
    """A round lamp lens: colours = (hot centre, body, edge, unlit body, unlit edge)."""
    hot, body, edge, dark, dark_edge = colours
    if lit:
        defs = (f'<radialGradient id="{uid}" cx="0.5" cy="0.5" r="0.5">'
                f'<stop offset="0" stop-color="{hot}"/><stop offset="0.45" stop-color="{body}"/>'
                f'<stop offset="1" stop-color="{edge}"/></radialGradient>\n')
    else:
        defs = (f'<radialGradient id="{uid}" cx="0.5" cy="0.5" r="0.5" fx="0.6" fy="0.65">'
                f'<stop offset="0" stop-color="{dark}"/><stop offset="1" stop-color="{dark_edge}"/>'
                f'</radialGradient>\n')
    return defs, f'<circle cx="{f(cx)}" cy="{f(cy)}" r="{f(r)}" fill="url(#{uid})"/>\n'


RED_LED = ("#ff5440", "#ff2414", "#a30800", "#4a0b08", "#1c0303")


def led(cx, cy, bezel_r, lit, uid, colours=RED_LED, glow_colour="#ff2a10"):
    """A 5 mm LED in a black bezel with a thin metal rim."""
    defs = [shadow_filter(f"{uid}sh", 1.0, 0.5, 1.3, 0.8)]
    b = []
    if lit:
        d, g = glow(cx, cy, bezel_r * 2.3, glow_colour, 0.75, f"{uid}gl")
        defs.append(d)
        b.append(g)
    b.append(f'<circle cx="{f(cx)}" cy="{f(cy)}" r="{f(bezel_r)}" fill="#000" filter="url(#{uid}sh)"/>\n')
    d, ring = chrome_ring(cx, cy, bezel_r, bezel_r - 2.0, f"{uid}c", dark=True)
    defs.append(d)
    b.append(f'<circle cx="{f(cx)}" cy="{f(cy)}" r="{f(bezel_r - 1.8)}" fill="#0c0707"/>\n')
    b.append(ring)
    lr = bezel_r * 0.64
    d, l = lens(cx, cy, lr, lit, colours, f"{uid}l")
    defs.append(d)
    b.append(l)
    # the dome's reflection, off centre so the centre keeps the LED's colour
    b.append(f'<ellipse cx="{f(cx - lr * 0.38)}" cy="{f(cy - lr * 0.45)}" rx="{f(lr * 0.34)}" '
             f'ry="{f(lr * 0.2)}" fill="#fff" fill-opacity="{0.75 if lit else 0.35}" '
             f'transform="rotate(-35 {f(cx - lr * 0.38)} {f(cy - lr * 0.45)})"/>\n')
    return "".join(defs), "".join(b)


def clip_led(lit):
    d, b = led(25.5, 25.5, LED_R, lit, "a")
    return svg(51, 51, b, d)


STATUS_COLOURS = {
    "White": (("#ffffff", "#f1f3f7", "#9aa3b3", "#3a3a3c", "#141414"), "#e8eeff"),
    "Red":   (("#ff5a3c", "#ff2a18", "#9c0a00", "#3a0a08", "#140303"), "#ff2a10"),
    "Green": (("#8cffa0", "#2ee85a", "#087a25", "#0c2a12", "#030d05"), "#30ff60"),
}


def status_lamp(colour):
    cx = cy = 36.0
    colours, glow_c = STATUS_COLOURS[colour]
    defs = [shadow_filter("sh", 1.6, 0.8, 2.0, 0.85)]
    b = []
    d, g = glow(cx, cy, STATUS_R + 15, glow_c, 0.5, "gl")
    defs.append(d)
    b.append(g)
    # a knurled nut under the bezel
    b.append(f'<circle cx="{f(cx)}" cy="{f(cy)}" r="{f(STATUS_R)}" fill="#000" filter="url(#sh)"/>\n')
    d, ring = chrome_ring(cx, cy, STATUS_R, STATUS_R - 4.5, "c")
    defs.append(d)
    b.append(ring)
    for i in range(36):
        a = i * 10.0
        b.append(f'<rect x="{f(cx - 0.55)}" y="{f(cy - STATUS_R + 0.3)}" width="1.1" height="2.2" '
                 f'fill="#000" fill-opacity="0.32" transform="rotate({f(a)} {f(cx)} {f(cy)})"/>\n')
    jr = STATUS_R - 4.5
    d, l = lens(cx, cy, jr, True, colours, "j")
    defs.append(d)
    b.append(l)
    # the jewel's facets: a ring of triangles around a flat centre, each a shade lighter or darker
    n = 12
    table = jr * 0.42
    for i in range(n):
        a0 = math.radians(360.0 * i / n)
        a1 = math.radians(360.0 * (i + 1) / n)
        am = (a0 + a1) / 2
        p = [(cx + table * math.sin(a0), cy - table * math.cos(a0)),
             (cx + jr * 0.97 * math.sin(am), cy - jr * 0.97 * math.cos(am)),
             (cx + table * math.sin(a1), cy - table * math.cos(a1))]
        q = [(cx + jr * 0.97 * math.sin(am), cy - jr * 0.97 * math.cos(am)),
             (cx + jr * 0.97 * math.sin(a1 + (a1 - a0) / 2), cy - jr * 0.97 * math.cos(a1 + (a1 - a0) / 2)),
             (cx + table * math.sin(a1), cy - table * math.cos(a1))]
        shade = light_at(math.degrees(am))
        for poly, k in ((p, 1.0), (q, -0.6)):
            col = "#ffffff" if shade * k > 0 else "#000000"
            op = 0.10 + 0.22 * abs(shade * k)
            pts = " ".join(f"{f(x)},{f(y)}" for x, y in poly)
            b.append(f'<polygon points="{pts}" fill="{col}" fill-opacity="{f(op)}"/>\n')
    pts = " ".join(f"{f(cx + table * math.sin(math.radians(30 * i)))},"
                   f"{f(cy - table * math.cos(math.radians(30 * i)))}" for i in range(12))
    b.append(f'<polygon points="{pts}" fill="{colours[0]}" fill-opacity="0.55" stroke="#fff" '
             f'stroke-opacity="0.35" stroke-width="0.5"/>\n')
    b.append(f'<ellipse cx="{f(cx - jr * 0.45)}" cy="{f(cy - jr * 0.5)}" rx="{f(jr * 0.28)}" '
             f'ry="{f(jr * 0.16)}" fill="#fff" fill-opacity="0.8" '
             f'transform="rotate(-35 {f(cx - jr * 0.45)} {f(cy - jr * 0.5)})"/>\n')
    return svg(72, 72, "".join(b), "".join(defs))


def footswitch(led_lit, pressed):
    W, H = 134, 191
    defs = []
    b = []
    d, l = led(FSW_LED_C[0], FSW_LED_C[1], FSW_LED_R, led_lit, "e")
    defs.append(d)
    b.append(l)
    cx, cy = FSW_C
    # hex nut
    defs.append(shadow_filter("nsh", 2.4, 1.4, 3.6, 0.85))
    defs.append('<linearGradient id="nut" x1="0.15" y1="0.05" x2="0.85" y2="0.95">'
                '<stop offset="0" stop-color="#eeebe7"/><stop offset="0.4" stop-color="#a29d98"/>'
                '<stop offset="0.7" stop-color="#5f5a56"/><stop offset="1" stop-color="#2f2b28"/>'
                '</linearGradient>\n')
    R = FSW_NUT_R
    hexpts = [(cx + R * math.cos(math.radians(60 * i)), cy + R * math.sin(math.radians(60 * i)))
              for i in range(6)]
    hp = " ".join(f"{f(x)},{f(y)}" for x, y in hexpts)
    b.append(f'<polygon points="{hp}" fill="#000" filter="url(#nsh)"/>\n')
    b.append(f'<polygon points="{hp}" fill="url(#nut)"/>\n')
    # the nut's six chamfered faces: each lit by how it faces the light
    for i in range(6):
        a0, a1 = math.radians(60 * i), math.radians(60 * (i + 1))
        am = math.degrees((a0 + a1) / 2) + 90   # normal, clockwise from 12 o'clock
        lit = light_at(am)
        r_in = R * 0.80
        p = [hexpts[i], hexpts[(i + 1) % 6],
             (cx + r_in * math.cos(a1), cy + r_in * math.sin(a1)),
             (cx + r_in * math.cos(a0), cy + r_in * math.sin(a0))]
        col = "#ffffff" if lit > 0 else "#000000"
        pts = " ".join(f"{f(x)},{f(y)}" for x, y in p)
        b.append(f'<polygon points="{pts}" fill="{col}" fill-opacity="{f(0.08 + 0.35 * abs(lit))}"/>\n')
    b.append(f'<polygon points="{hp}" fill="none" stroke="#1d1a18" stroke-opacity="0.7" stroke-width="0.8"/>\n')
    # the threaded bushing's washer
    d, ring = chrome_ring(cx, cy, R * 0.76, R * 0.62, "w")
    defs.append(d)
    b.append(f'<circle cx="{f(cx)}" cy="{f(cy)}" r="{f(R * 0.76)}" fill="#000" fill-opacity="0.4"/>\n')
    b.append(ring)
    # the plunger: a chrome cap with machined rings; pressed down it sits lower and catches less light
    cap_r = R * (0.58 if not pressed else 0.535)
    if pressed:   # the plunger sunk into its bushing leaves a dark gap around it
        b.append(f'<circle cx="{f(cx)}" cy="{f(cy)}" r="{f(R * 0.62)}" fill="#0b0908"/>\n')
    ccy = cy + (0 if not pressed else 1.2)
    defs.append(shadow_filter("csh", 2.0 if not pressed else 0.8, 0.8, 3.0 if not pressed else 0.8, 0.9))
    hi, lo = ("#ffffff", "#57524e") if not pressed else ("#d6d2cd", "#3f3b38")
    defs.append(f'<radialGradient id="cap" cx="0.5" cy="0.5" r="0.5" fx="0.36" fy="0.32">'
                f'<stop offset="0" stop-color="{hi}"/><stop offset="0.5" stop-color="#b3aea9"/>'
                f'<stop offset="0.85" stop-color="{lo}"/><stop offset="1" stop-color="#2a2725"/>'
                '</radialGradient>\n')
    b.append(f'<circle cx="{f(cx)}" cy="{f(ccy)}" r="{f(cap_r)}" fill="#000" filter="url(#csh)"/>\n')
    b.append(f'<circle cx="{f(cx)}" cy="{f(ccy)}" r="{f(cap_r)}" fill="url(#cap)"/>\n')
    for k, op in ((0.86, 0.35), (0.66, 0.25), (0.42, 0.18)):
        b.append(f'<circle cx="{f(cx)}" cy="{f(ccy)}" r="{f(cap_r * k)}" fill="none" stroke="#2c2927" '
                 f'stroke-opacity="{f(op)}" stroke-width="0.9"/>\n')
        b.append(f'<circle cx="{f(cx)}" cy="{f(ccy + 0.8)}" r="{f(cap_r * k)}" fill="none" stroke="#fff" '
                 f'stroke-opacity="{f(op * 0.8)}" stroke-width="0.6"/>\n')
    if pressed:
        b.append(f'<circle cx="{f(cx)}" cy="{f(ccy)}" r="{f(cap_r)}" fill="#000" fill-opacity="0.2"/>\n')
    return svg(W, H, "".join(b), "".join(defs))



# ------------------------------------------------------------------------------------------------
# The menu bar

ICON = "#dacbc3"          # icons at rest
ICON_HOVER = "#ffffff"
ICON_PRESS = "#b09c94"
FIELD = "#150a0a"
FIELD_EDGE = "#5a3333"


def menubar_base():
    defs = ('<linearGradient id="bar" x1="0" y1="0" x2="0" y2="1">'
            '<stop offset="0" stop-color="#2a1515"/><stop offset="1" stop-color="#170b0b"/>'
            '</linearGradient>\n')
    b = ('<rect width="480" height="53" fill="url(#bar)"/>\n'
         '<rect y="0" width="480" height="1" fill="#ffffff" fill-opacity="0.05"/>\n'
         '<rect y="50" width="480" height="1" fill="#000000" fill-opacity="0.25"/>\n'
         '<rect y="51" width="480" height="1" fill="#4a2828"/>\n'
         '<rect y="52" width="480" height="1" fill="#070202"/>\n')
    return svg(480, 53, b, defs)


def logo_static():
    defs = ('<linearGradient id="badge" x1="0" y1="0" x2="0" y2="1">'
            '<stop offset="0" stop-color="#6a1a18"/><stop offset="1" stop-color="#3c0c0c"/>'
            '</linearGradient>\n'
            + shadow_filter("sh", 0.8, 0, 1, 0.7))
    b = ('<rect x="3" y="2.5" width="46" height="27" rx="5" fill="#000" filter="url(#sh)"/>\n'
         '<rect x="3" y="2.5" width="46" height="27" rx="5" fill="url(#badge)"/>\n'
         '<rect x="3.5" y="3" width="45" height="26" rx="4.5" fill="none" stroke="#ffffff" '
         'stroke-opacity="0.14"/>\n'
         f'<path d="{thorn_t_path(26, 16.5, 11.5)}" fill="{INK}"/>\n')
    return svg(52, 32, b, defs)


def button_face(w, h, state, uid="bf"):
    """The background of a small menu-bar button: nothing at rest, a raised face on hover, a sunk
    one when pressed."""
    if state == "normal":
        return "", ""
    if state == "hover":
        defs = (f'<linearGradient id="{uid}" x1="0" y1="0" x2="0" y2="1">'
                f'<stop offset="0" stop-color="#4a2626"/><stop offset="1" stop-color="#321919"/>'
                f'</linearGradient>\n')
        b = (f'<rect x="0.5" y="0.5" width="{w - 1}" height="{h - 1}" rx="4" fill="url(#{uid})" '
             f'stroke="#6e3c3a" stroke-width="1"/>\n'
             f'<rect x="1.5" y="1.5" width="{w - 3}" height="1" fill="#fff" fill-opacity="0.08"/>\n')
    else:
        defs = (f'<linearGradient id="{uid}" x1="0" y1="0" x2="0" y2="1">'
                f'<stop offset="0" stop-color="#0a0404"/><stop offset="1" stop-color="#1c0e0e"/>'
                f'</linearGradient>\n')
        b = (f'<rect x="0.5" y="0.5" width="{w - 1}" height="{h - 1}" rx="4" fill="url(#{uid})" '
             f'stroke="#472525" stroke-width="1"/>\n'
             f'<rect x="1.5" y="1.5" width="{w - 3}" height="2" fill="#000" fill-opacity="0.35"/>\n')
    return defs, b


def icon_colour(state):
    return {"normal": ICON, "hover": ICON_HOVER, "press": ICON_PRESS}[state]


def nudge(state):
    return ' transform="translate(0 0.6)"' if state == "press" else ""


def chevron_button(up, state):
    d, b = button_face(20, 26, state)
    c = icon_colour(state)
    pts = "6,15.5 10,11 14,15.5" if up else "6,11 10,15.5 14,11"
    b += (f'<g{nudge(state)}><polyline points="{pts}" fill="none" stroke="{c}" stroke-width="2" '
          f'stroke-linecap="round" stroke-linejoin="round"/></g>\n')
    return svg(20, 26, b, d)


def plus_button(slot, state):
    d, b = button_face(20, 26, state)
    c = icon_colour(state)
    b += (f'<g{nudge(state)}>' + text(8.2, 18, slot, 12, fill=c, family=UI_FONT).rstrip("\n")
          + f'<path d="M 15.5 6.5 V 12.5 M 12.5 9.5 H 18.5" stroke="{c}" stroke-width="1.6" '
          f'stroke-linecap="round"/></g>\n')
    return svg(20, 26, b, d)


def load_button(slot, state):
    """A preset slot: empty (dim), ready (holds a setting), active (applied, lit)."""
    defs = ""
    box = 'x="2.5" y="3.5" width="15" height="19" rx="3"'
    if state == "empty":
        b = (f'<rect {box} fill="none" stroke="#5c3a38" stroke-dasharray="2 1.6"/>\n'
             + text(10, 18, slot, 12, fill="#6e5652", family=UI_FONT))
    elif state in ("ready", "ready_hover"):
        hover = state == "ready_hover"
        b = (f'<rect {box} fill="{"#3f2020" if hover else "#1d0e0e"}" '
             f'stroke="{"#9a6a62" if hover else "#6e4642"}"/>\n'
             + text(10, 18, slot, 12, fill="#ffffff" if hover else "#e6d9d1", family=UI_FONT))
    else:
        hover = state == "active_hover"
        defs = (blur_filter("gl", 1.4)
                + '<linearGradient id="lit" x1="0" y1="0" x2="0" y2="1">'
                  f'<stop offset="0" stop-color="{"#5a3608" if hover else "#4a2a06"}"/>'
                  f'<stop offset="1" stop-color="{"#3a2004" if hover else "#2a1603"}"/></linearGradient>\n')
        b = (f'<rect {box} fill="url(#lit)" stroke="{AMBER}" stroke-width="1"/>\n'
             + text(10, 18, slot, 12, fill=AMBER, family=UI_FONT,
                    extra=' filter="url(#gl)" fill-opacity="0.9"')
             + text(10, 18, slot, 12, fill="#ffe2a8" if hover else "#ffc766", family=UI_FONT))
    return svg(20, 26, b, defs)


def save_button(state):
    d, b = button_face(38, 26, state)
    c = icon_colour(state)
    b += (f'<g{nudge(state)} fill="none" stroke="{c}" stroke-width="1.5" stroke-linejoin="round">'
          f'<path d="M 12.5 6.5 H 23.5 L 26.5 9.5 V 19.5 H 12.5 Z"/>'
          f'<path d="M 15.5 6.5 V 10.5 H 22.5 V 6.5"/>'
          f'<rect x="15.5" y="13.5" width="7" height="6" fill="{c}" fill-opacity="0.25"/></g>\n')
    return svg(38, 26, b, d)


def transfer_button(state):
    d, b = button_face(38, 26, state)
    c = icon_colour(state)
    b += (f'<g{nudge(state)} fill="none" stroke="{c}" stroke-width="1.6" stroke-linecap="round" '
          f'stroke-linejoin="round">'
          f'<path d="M 11 10 H 26 M 22.5 6.5 L 26 10 L 22.5 13.5"/>'
          f'<path d="M 27 16.5 H 12 M 15.5 13 L 12 16.5 L 15.5 20"/></g>\n')
    return svg(38, 26, b, d)


def hamburger(state):
    d, b = button_face(31, 26, state)
    c = icon_colour(state)
    b += "".join(f'<rect x="8" y="{f(y)}" width="15" height="2.2" rx="1.1" fill="{c}"/>\n'
                 for y in (7.4, 11.9, 16.4))
    return svg(31, 26, b, d)


def menu_check():
    return svg(16, 16, f'<polyline points="3.2,8.6 6.4,11.8 12.8,4.4" fill="none" stroke="{INK}" '
                       f'stroke-width="2.2" stroke-linecap="round" stroke-linejoin="round"/>\n')


def scroll_arrow(up):
    pts = "8,8 12,4 16,8" if up else "8,4 12,8 16,4"
    return svg(24, 12, f'<polyline points="{pts}" fill="none" stroke="{ICON}" stroke-width="1.6" '
                       f'stroke-linecap="round" stroke-linejoin="round"/>\n')


def preset_field(kind):
    """The field behind the preset's name: at rest, open (highlighted), and a submenu's."""
    w, h = 152, 26
    if kind == "button":
        top, bottom, edge, caret = "#0e0606", "#1d0f0f", FIELD_EDGE, ICON
    elif kind == "overlay":
        top, bottom, edge, caret = "#2c1514", "#3a1c1b", "#b8604e", "#ffffff"
    else:
        top, bottom, edge, caret = "#1f0f0f", "#281414", "#4a2828", ICON
    defs = (f'<linearGradient id="fld" x1="0" y1="0" x2="0" y2="1">'
            f'<stop offset="0" stop-color="{top}"/><stop offset="1" stop-color="{bottom}"/>'
            f'</linearGradient>\n')
    b = (f'<rect x="0.5" y="0.5" width="{w - 1}" height="{h - 1}" rx="4" fill="url(#fld)" '
         f'stroke="{edge}"/>\n')
    if kind == "button":
        b += f'<rect x="1.5" y="1.5" width="{w - 3}" height="2" fill="#000" fill-opacity="0.35"/>\n'
    if kind == "overlay":
        b += (f'<rect x="1.5" y="1.5" width="{w - 3}" height="{h - 3}" rx="3" fill="none" '
              f'stroke="{AMBER}" stroke-opacity="0.25"/>\n')
    if kind == "submenu":
        b += (f'<polyline points="{w - 13},9 {w - 9},13 {w - 13},17" fill="none" stroke="{caret}" '
              f'stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round"/>\n')
    else:
        b += f'<polygon points="{w - 16},11 {w - 8},11 {w - 12},16" fill="{caret}"/>\n'
    return svg(w, h, b, defs)


# ------------------------------------------------------------------------------------------------
# The preset transfer window

def transfer_page(send):
    W, H = 211, 441
    panel = WINDOW_BG
    edge = "#5a3434"
    open_x = 0 if send else 106
    shut_x = 106 if send else 0
    first = 25 + (11 if send else 16)
    defs = ('<linearGradient id="pnl" x1="0" y1="0" x2="0" y2="1">'
            f'<stop offset="0" stop-color="{panel}"/><stop offset="1" stop-color="#231212"/>'
            '</linearGradient>\n')
    b = [f'<rect width="{W}" height="{H}" fill="#160a0a"/>\n',
         f'<rect y="25" width="{W}" height="{H - 25}" fill="url(#pnl)"/>\n',
         # the panel's edge, open at the top under the open tab
         f'<path d="M 0.5 25.5 V {H - 0.5} H {W - 0.5} V 25.5" fill="none" stroke="{edge}" '
         f'stroke-opacity="0.6"/>\n',
         f'<path d="M {shut_x} 25.5 H {shut_x + 105}" stroke="{edge}"/>\n']
    # the tab at the back
    b.append(f'<path d="M {shut_x + 0.5} 25 V 6.5 Q {shut_x + 0.5} 2.5 {shut_x + 4.5} 2.5 '
             f'H {shut_x + 100.5} Q {shut_x + 104.5} 2.5 {shut_x + 104.5} 6.5 V 25" fill="#1e0f0f" '
             f'stroke="#3e2323"/>\n')
    # the open tab, one with the panel
    b.append(f'<path d="M {open_x + 0.5} 26 V 6.5 Q {open_x + 0.5} 2.5 {open_x + 4.5} 2.5 '
             f'H {open_x + 100.5} Q {open_x + 104.5} 2.5 {open_x + 104.5} 6.5 V 26" fill="{panel}" '
             f'stroke="{edge}"/>\n')
    b.append(f'<rect x="{open_x + 1}" y="25" width="103" height="2" fill="{panel}"/>\n')
    b.append(f'<rect x="{open_x + 5}" y="3.5" width="95" height="1" fill="#fff" fill-opacity="0.07"/>\n')
    # ten row guides
    for i in range(10):
        y = first + 33 * i
        b.append(f'<rect x="5.5" y="{y - 2.5}" width="{W - 11}" height="{28 if send else 27}" rx="5" '
                 f'fill="#000" fill-opacity="{0.20 if i % 2 == 0 else 0.13}" stroke="#ffffff" '
                 f'stroke-opacity="0.04"/>\n')
    return svg(W, H, "".join(b), defs)


def send_load_button(hover):
    w, h = 130, 26
    edge = "#a8705e" if hover else "#5e3c38"
    c = "#ffffff" if hover else "#8e7670"
    b = (f'<rect x="0.5" y="0.5" width="{w - 1}" height="{h - 1}" rx="4" '
         f'fill="{"#2e1616" if hover else "#120808"}" fill-opacity="0.85" stroke="{edge}" '
         f'stroke-dasharray="3 2"/>\n'
         f'<path d="M 65 8 V 18 M 60 13 H 70" stroke="{c}" stroke-width="1.8" stroke-linecap="round"/>\n')
    return svg(w, h, b)


def send_load_field():
    w, h = 130, 26
    defs = ('<linearGradient id="fld" x1="0" y1="0" x2="0" y2="1">'
            '<stop offset="0" stop-color="#0e0606"/><stop offset="1" stop-color="#1d0f0f"/>'
            '</linearGradient>\n')
    b = (f'<rect x="0.5" y="0.5" width="{w - 1}" height="{h - 1}" rx="4" fill="url(#fld)" '
         f'stroke="{FIELD_EDGE}"/>\n'
         f'<rect x="1.5" y="1.5" width="{w - 3}" height="2" fill="#000" fill-opacity="0.35"/>\n')
    return svg(w, h, b, defs)


def send_x(hover):
    if hover:
        b = ('<circle cx="5" cy="5" r="5" fill="#c0392b"/>\n'
             '<path d="M 3 3 L 7 7 M 7 3 L 3 7" stroke="#fff" stroke-width="1.4" stroke-linecap="round"/>\n')
    else:
        b = (f'<path d="M 2.5 2.5 L 7.5 7.5 M 7.5 2.5 L 2.5 7.5" stroke="{ICON}" stroke-width="1.5" '
             f'stroke-linecap="round"/>\n')
    return svg(10, 10, b)


def rec_checkbox(on):
    if on:
        defs = ('<linearGradient id="cb" x1="0" y1="0" x2="0" y2="1">'
                f'<stop offset="0" stop-color="{AMBER}"/><stop offset="1" stop-color="{AMBER_DEEP}"/>'
                '</linearGradient>\n')
        b = ('<rect x="3" y="3" width="15" height="15" rx="3" fill="url(#cb)" stroke="#ffd38a"/>\n'
             '<polyline points="6.5,10.8 9.3,13.6 14.6,7.4" fill="none" stroke="#2b1200" '
             'stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/>\n')
        return svg(21, 21, b, defs)
    b = (f'<rect x="3.5" y="3.5" width="14" height="14" rx="3" fill="{FIELD}" stroke="#8a6660"/>\n'
         f'<rect x="4.5" y="4.5" width="12" height="1.5" fill="#000" fill-opacity="0.4"/>\n')
    return svg(21, 21, b)


def rec_field_off():
    w, h = 112, 22
    b = (f'<rect x="0.5" y="0.5" width="{w - 1}" height="{h - 1}" rx="3" fill="{FIELD}" '
         f'stroke="#4a2a2a"/>\n'
         f'<rect x="1.5" y="1.5" width="{w - 3}" height="1.5" fill="#000" fill-opacity="0.35"/>\n')
    return svg(w, h, b)


def main():
    check_labels()
    pictures = {
        "Chassis_480x660": chassis(),
        "Knob_Main": knob_main(),
        "Knob_Marker": knob_marker(),
        "Mini_Knob": mini_knob(),
        "Mini_Marker_Red": mini_marker("#ff3a28"),
        "Mini_Marker_White": mini_marker("#ffffff"),
        "Link_Off": link_toggle(False),
        "Link_On": link_toggle(True),
        "Pushbutton_Off": pushbutton(False),
        "Pushbutton_On": pushbutton(True),
        "FSW_1": footswitch(False, False),
        "FSW_2": footswitch(True, True),
        "FSW_3": footswitch(True, False),
        "FSW_4": footswitch(False, True),
        "Status_White": status_lamp("White"),
        "Status_Red": status_lamp("Red"),
        "Status_Green": status_lamp("Green"),
        "LED_Off": clip_led(False),
        "LED_On": clip_led(True),
        "Menubar_base": menubar_base(),
        "Logo_static": logo_static(),
        "Preset_button": preset_field("button"),
        "Preset_overlay": preset_field("overlay"),
        "Preset_submenu": preset_field("submenu"),
        "Save_button": save_button("normal"),
        "Save_hover": save_button("hover"),
        "Save_press": save_button("press"),
        "Transfer_button": transfer_button("normal"),
        "Transfer_hover": transfer_button("hover"),
        "Transfer_press": transfer_button("press"),
        "Hamburger_button": hamburger("normal"),
        "Hamburger_hover": hamburger("hover"),
        "Menu_check": menu_check(),
        "Scroll_Up": scroll_arrow(True),
        "Scroll_Down": scroll_arrow(False),
        "Send_base": transfer_page(True),
        "Rec_base": transfer_page(False),
        "Send_load_button": send_load_button(False),
        "Send_load_button_hover": send_load_button(True),
        "Send_load_field": send_load_field(),
        "Send_X": send_x(False),
        "Send_X_hover": send_x(True),
        "Rec_checkbox_off": rec_checkbox(False),
        "Rec_checkbox_on": rec_checkbox(True),
        "Rec_field_off": rec_field_off(),
    }
    for up, name in ((True, "Up"), (False, "Down")):
        pictures[f"{name}_button"] = chevron_button(up, "normal")
        pictures[f"{name}_button_hover"] = chevron_button(up, "hover")
        pictures[f"{name}_button_press"] = chevron_button(up, "press")
    for slot in "AB":
        pictures[f"{slot}Plus_button"] = plus_button(slot, "normal")
        pictures[f"{slot}Plus_hover"] = plus_button(slot, "hover")
        pictures[f"{slot}Plus_press"] = plus_button(slot, "press")
        for state, suffix in (("empty", "button"), ("ready", "ready"), ("ready_hover", "ready_hover"),
                              ("active", "active"), ("active_hover", "active_hover")):
            pictures[f"{slot}Load_{suffix}"] = load_button(slot, state)
    for name, content in pictures.items():
        write(name, content)
    print(f"generate.py: wrote {len(pictures)} SVG files")


if __name__ == "__main__":
    main()
