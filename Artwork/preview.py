#!/usr/bin/env python3
"""A contact sheet for reviewing the artwork: composes the whole window from the rendered files
(chassis, menu bar, every control at its place, knobs turned to a few values) with ImageMagick.

    python3 Artwork/preview.py [--2x] [OUT.png]      # default /tmp/art-preview.png

Not used by the build; the menu bar's layout here is only a plausible one.
"""

import math
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from generate import CONTROLS  # noqa: E402

IMAGES = os.path.join(HERE, "..", "Resources", "Images")


def main():
    args = [a for a in sys.argv[1:] if a != "--2x"]
    z = 2 if "--2x" in sys.argv else 1
    out = args[0] if args else "/tmp/art-preview.png"
    magick = shutil.which("convert-im6.q16") or "/usr/bin/convert"

    def file(name):
        if name == "Chassis_480x660":
            return os.path.join(IMAGES, name + ("2x.jpg" if z == 2 else ".jpg"))
        if name == "Mini_Knob" and z == 2:
            return os.path.join(IMAGES, "Mini_Knob_2x.png")
        return os.path.join(IMAGES, name + ("2x.png" if z == 2 else ".png"))

    cmd = [magick, file("Chassis_480x660")]

    def put(name, x, y, angle=None):
        cmd.extend(["(", file(name)])
        if angle is not None:
            cmd.extend(["-background", "none", "-virtual-pixel", "transparent",
                        "-distort", "SRT", f"{angle:.3f}"])
        cmd.extend([")", "-geometry", f"+{x * z}+{y * z}", "-composite"])

    def angle_of(value):   # JUCE's default rotary range, in degrees clockwise from 12 o'clock
        return math.degrees(1.2 * math.pi + value * 1.6 * math.pi) % 360.0

    put("Menubar_base", 0, 0)
    put("Logo_static", 10, 5)
    put("Up_button", 70, 10)
    put("Preset_button", 92, 10)
    put("Down_button", 246, 10)
    put("APlus_button", 270, 10)
    put("ALoad_active", 290, 10)
    put("BPlus_hover", 314, 10)
    put("BLoad_ready", 334, 10)
    put("Save_button", 360, 10)
    put("Transfer_hover", 400, 10)
    put("Hamburger_button", 442, 10)

    x, y, _, _ = CONTROLS["status"]
    put("Status_Green", x, y)
    for name, marker, value in (("dac_l", "Mini_Marker_Red", 0.3), ("dac_r", "Mini_Marker_Red", 0.3),
                                ("adc_l", "Mini_Marker_White", 0.8), ("adc_r", "Mini_Marker_White", 0.0)):
        x, y, _, _ = CONTROLS[name]
        put("Mini_Knob", x, y)
        put(marker, x, y, angle_of(value))
    put("Link_On", *CONTROLS["dac_link"][:2])
    put("Link_Off", *CONTROLS["adc_link"][:2])
    put("LED_On", *CONTROLS["clip_l"][:2])
    put("LED_Off", *CONTROLS["clip_r"][:2])
    for name, value in (("volume", 0.3), ("tone", 0.5), ("sustain", 0.8)):
        x, y, _, _ = CONTROLS[name]
        put("Knob_Main", x, y)
        put("Knob_Marker", x, y, angle_of(value))
    put("Pushbutton_On", *CONTROLS["tone_bypass"][:2])
    put("Pushbutton_Off", *CONTROLS["lattice"][:2])
    put("FSW_3", *CONTROLS["fsw_preset"][:2])
    put("FSW_4", *CONTROLS["fsw_bypass"][:2])
    cmd.append(out)
    subprocess.run(cmd, check=True)
    print(out)


if __name__ == "__main__":
    main()
