#!/usr/bin/env python3
"""Writes body and pickup definition streams from readable parameter files.

A parameter file names values by their persistence keys, one per line:

    # comment
    key.path = value [value ...]
    [section.prefix]          # later keys are relative to this prefix
    key = value

Keys of a pickup file: electrical_properties.R_dc, .R_magnetic, .L, .C,
is_humbucker, volume_offset, pole_offsets (6), coil_spacing (6).

Keys of a body file: pickup_defs.has_middle, pickup_defs.{bridge,middle,neck}
.{position,angle,offsets (6)}, interpolation_data.mode and, for each corner
set bb mb nb mm nm nn, interpolation_data.<corner>.<section>.<field> as the
parameter set's vocabulary names them (for example bodyReso.resoFreq (12),
stringEQ.string_3.gain (6), pickupPosition.coil_2.PolePosition_5).

Arrays take all their values, or one value for every element. Booleans are
true/false (or 1/0). Every value not named keeps the engine's default; a
pitch-shift value not named is 0. The streams are the engine's serial form:
big-endian, no names, tags or padding (a pickup 85 bytes, a body 17483).

Usage:
    make_defs.py body   PARAMS OUT
    make_defs.py pickup PARAMS OUT
    make_defs.py --check DIR   # every DIR/*.body.txt and *.pickup.txt must
                               # match the .bin beside it
"""

import pathlib
import struct
import sys

# ---- Vocabulary -------------------------------------------------------------
# Leaves in visiting order: (path, kind, count, default). kind: b bool,
# i int32, f float, d double. count None: a scalar.


def _parameter_set():
    out = []

    def leaf(path, kind, default, count=None):
        out.append((path, kind, count, default))

    s = "bodyReso."
    leaf(s + "enabled", "b", False)
    leaf(s + "resoEnabled", "b", False, 12)
    leaf(s + "resoFreq", "f", 100.0, 12)
    leaf(s + "resoQ", "f", 1.0, 12)
    leaf(s + "resoGain", "f", -80.0, 12)
    for name, d in (("trebleFreq", 5000.0), ("rolloffFreq", 10000.0), ("master", -40.0),
                    ("bodyMix", 0.0), ("midMix", 1.0), ("trebleMix", 0.0)):
        leaf(s + name, "f", d)

    leaf("lowCut.enabled", "b", False)
    leaf("lowCut.freq", "f", 50.0)
    leaf("lowCut.is4thOrder", "b", False)

    leaf("stringEQ.enabled", "b", False)
    for i in range(1, 7):
        s = "stringEQ.string_%d." % i
        leaf(s + "stringLevel", "f", 1.0)
        leaf(s + "type", "i", 0, 6)
        leaf(s + "freq", "f", 100.0, 6)
        leaf(s + "Q", "f", 1.0, 6)
        leaf(s + "gain", "f", 0.0, 6)
        leaf(s + "mix", "f", 1.0, 6)

    leaf("twelveStringEQ.enabled", "b", False)
    for i in range(1, 7):
        s = "twelveStringEQ.string_%d." % i
        leaf(s + "type", "i", 0, 2)
        leaf(s + "freq", "f", 100.0, 2)
        leaf(s + "Q", "f", 1.0, 2)
        leaf(s + "gain", "f", 0.0, 2)
        leaf(s + "mix", "f", 1.0, 2)

    leaf("stringTone.Enabled", "b", False)
    for i in range(1, 7):
        s = "stringTone.string_%d." % i
        leaf(s + "Master", "f", -40.0)
        leaf(s + "HoldOff", "f", 1.0)
        leaf(s + "Decay", "f", 1.0)
        leaf(s + "ResoEnabled", "b", False, 6)
        leaf(s + "ResoFreq", "f", 100.0, 6)
        leaf(s + "ResoQ", "f", 1.0, 6)
        leaf(s + "ResoGain", "f", -80.0, 6)

    leaf("globalDecay.Enabled", "b", False)
    for name in ("HoldOff", "Decay", "Minimum"):
        leaf("globalDecay." + name, "f", 1.0, 6)

    leaf("sumToMono.StringLevel", "f", 1.0, 6)

    leaf("volume.Enabled", "b", False)
    leaf("volume.Curve", "f", [0.125 * k for k in range(9)], 9)
    leaf("volume.analogGain", "i", 0)
    leaf("volume.continuousGain", "f", 0.0)

    leaf("reverb.Enabled", "b", False)
    for k in range(1, 5):
        leaf("reverb.AllpassDelay%d" % k, "f", 10.0)
    leaf("reverb.AllpassDensityTable", "f", 0.5, 9)
    leaf("reverb.TankDecayTable", "f", 0.5, 9)
    leaf("reverb.PreDelay", "f", 10.0)
    leaf("reverb.AllpassDensityControlSource", "i", 1)
    leaf("reverb.TankFeedbackControlSource", "i", 1)

    leaf("drone.Enabled", "b", False)
    leaf("drone.NumDroneStrings", "i", 0)
    leaf("drone.Level", "f", 0.0)
    leaf("drone.Freq", "f", 400.0, 12)
    leaf("drone.Feedback", "f", 0.99, 12)

    leaf("sitarBuzz.Enabled", "b", False)
    for name, d in (("decay", 1.0), ("startFreq", 1000.0), ("stopFreq", 100.0), ("Q", 1.0), ("mix", 1.0)):
        leaf("sitarBuzz." + name, "f", d, 6)

    leaf("pitchShift.Enabled", "b", False)
    for name in ("tune", "delay", "mix", "level"):
        leaf("pitchShift." + name, "f", 0.0, 6)

    leaf("pickupResponse.Enabled", "b", False)
    for name, d in (("LowpassFreqTable", 1000.0), ("Tone2GainTable", 0.0), ("Tone2QTable", 1.0),
                    ("Tone1GainTable", 0.0), ("ToneOffFreqTable", 1000.0), ("ToneOffQTable", 1.0),
                    ("ToneOffGainTable", 0.0)):
        leaf("pickupResponse." + name, "f", d, 9)
    leaf("pickupResponse.ToneOffGainScalar", "f", 1.0)
    leaf("pickupResponse.Tone2Freq", "f", 1000.0)

    leaf("pickupPosition.Enabled", "b", False)
    leaf("pickupPosition.ScaleLength", "f", 25.0)
    leaf("pickupPosition.NumCoils", "i", 0)
    leaf("pickupPosition.MagneticAperture", "i", 11, 6)
    for c in range(1, 5):
        s = "pickupPosition.coil_%d." % c
        for i in range(1, 7):
            leaf(s + "PolePosition_%d" % i, "f", 2.0)
        for i in range(1, 7):
            leaf(s + "PoleReversePhase_%d" % i, "b", False)

    leaf("pickFilter.Enabled", "b", False)
    leaf("pickFilter.Freq", "f", 5000.0)
    leaf("pickFilter.Q", "f", 1.0)
    leaf("pickFilter.Decay", "f", 0.5)
    leaf("pickFilter.GainTable", "f", 0.0, 9)

    leaf("compressor.Enabled", "b", False)
    leaf("compressor.AttackTime", "f", 0.003)
    leaf("compressor.ReleaseTime", "f", 0.25)
    leaf("compressor.PostGainTable", "f", 0.0, 9)

    leaf("micPosition.Enabled", "b", False)
    leaf("micPosition.NotchDepthTable", "f", 0.0, 9)
    leaf("micPosition.MicPositionTable", "f", 0.7, 9)
    leaf("micPosition.RandomLevelTable", "f", 0.0, 9)
    return out


def _pickup():
    return [
        ("electrical_properties.R_dc", "d", None, 0.0),
        ("electrical_properties.R_magnetic", "d", None, 0.0),
        ("electrical_properties.L", "d", None, 0.0),
        ("electrical_properties.C", "d", None, 0.0),
        ("is_humbucker", "b", None, False),
        ("volume_offset", "f", None, 0.0),
        ("pole_offsets", "f", 6, 0.0),
        ("coil_spacing", "f", 6, 0.0),
    ]


def _body():
    out = [("pickup_defs.has_middle", "b", None, False)]
    for p in ("bridge", "middle", "neck"):
        out.append(("pickup_defs.%s.position" % p, "f", None, 0.0))
        out.append(("pickup_defs.%s.angle" % p, "f", None, 0.0))
        out.append(("pickup_defs.%s.offsets" % p, "f", 6, 0.0))
    out.append(("interpolation_data.mode", "i", None, 0))
    for corner in ("bb", "mb", "nb", "mm", "nm", "nn"):
        for path, kind, count, default in _parameter_set():
            out.append(("interpolation_data.%s.%s" % (corner, path), kind, count, default))
    return out


VOCABULARY = {"body": _body, "pickup": _pickup}
SIZES = {"body": 17483, "pickup": 85}

# ---- Parameter files ---------------------------------------------------------


def read_params(path):
    """Returns {full key: [tokens]} from a parameter file."""
    values = {}
    prefix = ""
    for lineno, raw in enumerate(pathlib.Path(path).read_text().splitlines(), 1):
        line = raw.split("#", 1)[0].strip()
        if not line:
            continue
        if line.startswith("[") and line.endswith("]"):
            prefix = line[1:-1].strip()
            prefix = prefix + "." if prefix else ""
            continue
        if "=" not in line:
            raise SystemExit("%s:%d: expected key = value" % (path, lineno))
        key, value = (part.strip() for part in line.split("=", 1))
        full = prefix + key
        if full in values:
            raise SystemExit("%s:%d: %s given twice" % (path, lineno, full))
        values[full] = value.split()
    return values


def _convert(kind, token, where):
    try:
        if kind == "b":
            low = token.lower()
            if low in ("true", "1"):
                return True
            if low in ("false", "0"):
                return False
            raise ValueError(token)
        if kind == "i":
            v = int(token, 0)
            if not -2**31 <= v < 2**31:
                raise ValueError(token)
            return v
        return float(token)
    except ValueError:
        raise SystemExit("%s: bad value %r" % (where, token))


def encode(kind, params, where="parameters"):
    """The serial bytes of the vocabulary kind with params applied."""
    leaves = VOCABULARY[kind]()
    known = {path for path, _, _, _ in leaves}
    for key in params:
        if key not in known:
            raise SystemExit("%s: unknown key %s" % (where, key))
    out = bytearray()
    for path, k, count, default in leaves:
        n = count or 1
        if path in params:
            tokens = params[path]
            if len(tokens) == 1 and n > 1:
                tokens = tokens * n
            if len(tokens) != n:
                raise SystemExit("%s: %s takes %d values, got %d" % (where, path, n, len(tokens)))
            vals = [_convert(k, t, where + ": " + path) for t in tokens]
        else:
            vals = list(default) if isinstance(default, list) else [default] * n
        for v in vals:
            if k == "b":
                out += b"\x01" if v else b"\x00"
            elif k == "i":
                out += struct.pack(">i", v)
            elif k == "f":
                out += struct.pack(">f", v)  # double rounded to the nearest single
            else:
                out += struct.pack(">d", v)
    if len(out) != SIZES[kind]:
        raise SystemExit("internal: %s stream is %d bytes, not %d" % (kind, len(out), SIZES[kind]))
    return bytes(out)


def _check(directory):
    bad = 0
    files = sorted(pathlib.Path(directory).glob("*.body.txt")) + sorted(pathlib.Path(directory).glob("*.pickup.txt"))
    for params in files:
        kind = "body" if params.name.endswith(".body.txt") else "pickup"
        binary = params.with_name(params.name[: -len(".txt")] + ".bin")
        want = encode(kind, read_params(params), str(params))
        if not binary.exists() or binary.read_bytes() != want:
            print("stale or missing: %s (regenerate from %s)" % (binary, params.name))
            bad += 1
    if not files:
        print("no parameter files in %s" % directory)
        return 1
    return 1 if bad else 0


def main(argv):
    if len(argv) == 3 and argv[1] == "--check":
        return _check(argv[2])
    if len(argv) != 4 or argv[1] not in VOCABULARY:
        print(__doc__)
        return 2
    kind, params, out = argv[1], argv[2], argv[3]
    pathlib.Path(out).write_bytes(encode(kind, read_params(params), params))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
