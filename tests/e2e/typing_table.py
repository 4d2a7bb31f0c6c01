"""The texts and combinations the desktop tests type from the pad, with what a window of each
keyboard layout receives: the layout's own characters through the desktop's portal, every
character through XTest in an X11 window, and a combination's letter as the active layout
labels its key.

A layout is written as the desktop lists it; "us,de" means both, the second active."""

TEXTS = [
    "Hi@ ok Grüße",
    # A level-four character of German (Shift+AltGr), a check mark and an emoji no layout has,
    # Cyrillic that neither layout has.
    "Grüße €5 — ✓🎉 Привет",
    # z and y change places on German, the symbols move to other keys and levels.
    "yz@#<>|",
]

# (keys, the letter that must arrive with Control, the letter that must not)
COMBOS = [
    (["CONTROL", "Z"], "z", "y"),
    (["CONTROL", "Y"], "y", "z"),
]
HELD_COMBO = ["CONTROL", "C"]

# The euro has a key of its own beyond the main block in every keymap (KEY_EURO), so a layout
# without it on a letter key still types it through the desktop.
_NATIVE = {
    "us": ["Hi@ ok Gre", "Gre €5   ", "yz@#<>|"],
    "de": ["Hi@ ok Grüße", "Grüße €5 —  ", "yz@#<>|"],
}


def active(layouts):
    """The layout the user has active: the last one listed."""
    return layouts.split(",")[-1]


def native_texts(layouts):
    """What a native window receives through the desktop for each text."""
    return _NATIVE[active(layouts)]


def skipped(layouts):
    """Per text, the characters the log names as not typed into a native window."""
    out = []
    for text, arrived in zip(TEXTS, native_texts(layouts)):
        rest = list(arrived)
        missing = []
        for c in text:
            if rest and rest[0] == c:
                rest.pop(0)
            elif c not in missing:
                missing.append(c)
        out.append(missing)
    return out


def keymap_entries():
    """Layer 0 of keymaps.json: the texts, then the combinations, then the held one."""
    keys = {}
    for i, text in enumerate(TEXTS):
        keys[str(i)] = {"type": "print", "value": text}
    for j, (combo, _, _) in enumerate(COMBOS):
        keys[str(len(TEXTS) + j)] = {"type": "combo", "value": combo}
    keys[str(len(TEXTS) + len(COMBOS))] = {"type": "combo", "value": HELD_COMBO}
    return keys


def combo_key(j):
    return len(TEXTS) + j


HELD_KEY = len(TEXTS) + len(COMBOS)
