#!/usr/bin/env python3
"""Checks the rendered artwork: every picture the window uses is in Resources/Images at its size
(1x) and at exactly twice that size (2x), and nothing else is there. Prints one line a picture.

    python3 Artwork/check-sizes.py [Resources/Images]
"""

import os
import struct
import sys

# name: (width, height) at 1x
SIZES = {
    "Chassis_480x660": (480, 660),
    "Knob_Main": (180, 180), "Knob_Marker": (180, 180),
    "Mini_Knob": (90, 90), "Mini_Marker_Red": (90, 90), "Mini_Marker_White": (90, 90),
    "Link_Off": (48, 48), "Link_On": (48, 48),
    "Pushbutton_Off": (72, 72), "Pushbutton_On": (72, 72),
    "FSW_1": (134, 191), "FSW_2": (134, 191), "FSW_3": (134, 191), "FSW_4": (134, 191),
    "Status_White": (72, 72), "Status_Red": (72, 72), "Status_Green": (72, 72),
    "LED_Off": (51, 51), "LED_On": (51, 51),
    "Menubar_base": (480, 53), "Logo_static": (52, 32),
    "Preset_button": (152, 26), "Preset_overlay": (152, 26), "Preset_submenu": (152, 26),
    "Up_button": (20, 26), "Up_button_hover": (20, 26), "Up_button_press": (20, 26),
    "Down_button": (20, 26), "Down_button_hover": (20, 26), "Down_button_press": (20, 26),
    "Save_button": (38, 26), "Save_hover": (38, 26), "Save_press": (38, 26),
    "Transfer_button": (38, 26), "Transfer_hover": (38, 26), "Transfer_press": (38, 26),
    "Hamburger_button": (31, 26), "Hamburger_hover": (31, 26),
    "Menu_check": (16, 16), "Scroll_Up": (24, 12), "Scroll_Down": (24, 12),
    "Send_base": (211, 441), "Rec_base": (211, 441),
    "Send_load_button": (130, 26), "Send_load_button_hover": (130, 26), "Send_load_field": (130, 26),
    "Send_X": (10, 10), "Send_X_hover": (10, 10),
    "Rec_checkbox_off": (21, 21), "Rec_checkbox_on": (21, 21), "Rec_field_off": (112, 22),
}
for slot in "AB":
    for suffix in ("Plus_button", "Plus_hover", "Plus_press", "Load_button", "Load_ready",
                   "Load_ready_hover", "Load_active", "Load_active_hover"):
        SIZES[slot + suffix] = (20, 26)


def files_of(name):
    """(1x file, 2x file) of a picture."""
    if name == "Chassis_480x660":
        return name + ".jpg", name + "2x.jpg"
    if name == "Mini_Knob":
        return name + ".png", name + "_2x.png"
    return name + ".png", name + "2x.png"


def png_size(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        raise ValueError("not a PNG file")
    return struct.unpack(">II", data[16:24])


def jpeg_size(data):
    if data[:2] != b"\xff\xd8":
        raise ValueError("not a JPEG file")
    i = 2
    while i + 9 < len(data):
        if data[i] != 0xFF:
            raise ValueError("broken JPEG marker")
        marker = data[i + 1]
        length = struct.unpack(">H", data[i + 2:i + 4])[0]
        if marker in (0xC0, 0xC1, 0xC2):
            h, w = struct.unpack(">HH", data[i + 5:i + 9])
            return w, h
        i += 2 + length
    raise ValueError("no frame header in JPEG file")


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "Resources", "Images")
    problems = []
    expected = set()
    total = 0
    for name, (w, h) in SIZES.items():
        for fname, scale in zip(files_of(name), (1, 2)):
            expected.add(fname)
            path = os.path.join(folder, fname)
            if not os.path.exists(path):
                problems.append(f"missing: {fname}")
                continue
            with open(path, "rb") as fh:
                data = fh.read()
            total += len(data)
            try:
                size = jpeg_size(data) if fname.endswith(".jpg") else png_size(data)
            except ValueError as e:
                problems.append(f"{fname}: {e}")
                continue
            if size != (w * scale, h * scale):
                problems.append(f"{fname}: {size[0]}x{size[1]}, wanted {w * scale}x{h * scale}")
        one, two = files_of(name)
        print(f"  {one:<28} {w:>3}x{h:<3}   {two:<30} {2 * w:>3}x{2 * h}")
    extra = sorted(set(os.listdir(folder)) - expected - {"README.md"})
    for fname in extra:
        problems.append(f"not a picture of the window: {fname}")
    if problems:
        print("check-sizes: " + "\n  ".join(problems), file=sys.stderr)
        sys.exit(1)
    print(f"check-sizes: {len(SIZES)} pictures, {2 * len(SIZES)} files, all at 1x and 2x, "
          f"{total / 1e6:.2f} MB")


if __name__ == "__main__":
    main()
