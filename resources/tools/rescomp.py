#!/usr/bin/env python3
"""Compiles the resource scripts of libvelgres.so into C++ tables.

usage: rescomp.py OUTPUT.cpp dialogs.rc menus.rc help.rc

Reads the dialog, menu and help scripts (their formats are described at the
top of each) and the artwork of artwork.py, checks them, and writes the
tables that ResourceDirectory.cpp hands out. Any error names the file and
line and fails the build.
"""
import os
import re
import sys

# The source tree stays clean: no bytecode cache beside the scripts.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import artwork  # noqa: E402

TOKEN = re.compile(r'"(?:[^"\\]|\\.)*"|\S+')
KINDS = {"PUSHBUTTON": "kPushButton", "EDIT": "kEdit", "COMBOBOX": "kComboBox",
         "LISTBOX": "kListBox", "CHECKBOX": "kCheckBox", "TEXT": "kText",
         "GROUPBOX": "kGroupBox", "ICON": "kIcon", "BANNER": "kBanner"}
CONTROL_FLAGS = ["DEFAULT", "HIDDEN", "DISABLED", "PASSWORD", "READONLY", "MULTILINE", "NUMBER",
                 "SORTED", "EDITABLE", "CENTER", "RIGHT", "CHECKED", "VSCROLL"]
DIALOG_FLAGS = ["RESIZABLE", "CHILD"]
SHAPES = {"polygon": "kPolygon", "polyline": "kPolyline", "ellipse": "kEllipse",
          "rect": "kRect", "text": "kText"}


class ScriptError(Exception):
    pass


def lines_of(path):
    """(line number, tokens) of each line that is not blank or a comment."""
    with open(path, encoding="utf-8") as script:
        for number, line in enumerate(script, 1):
            stripped = line.strip()
            if stripped and not stripped.startswith("//"):
                yield number, TOKEN.findall(stripped), stripped


def quoted(token, where):
    if len(token) < 2 or token[0] != '"' or token[-1] != '"':
        raise ScriptError(f"{where}: expected a quoted text, found {token}")
    return token  # kept with its escapes as a C++ literal


def number(token, where, low, high):
    try:
        value = int(token, 0)
    except ValueError:
        raise ScriptError(f"{where}: expected a number, found {token}") from None
    if not low <= value <= high:
        raise ScriptError(f"{where}: {value} is outside {low}..{high}")
    return value


def flags_of(tokens, known, where):
    bits = 0
    for token in tokens:
        if token not in known:
            raise ScriptError(f"{where}: unknown flag {token}")
        bits |= 1 << known.index(token)
    return bits


def read_dialogs(path):
    dialogs, current = [], None
    for line, tokens, _ in lines_of(path):
        where = f"{path}:{line}"
        if tokens[0] == "DIALOG":
            if current is not None or len(tokens) < 5:
                raise ScriptError(f"{where}: DIALOG id \"caption\" width height [flags]")
            current = {"id": number(tokens[1], where, 1, 65535), "caption": quoted(tokens[2], where),
                       "cx": number(tokens[3], where, 1, 2000), "cy": number(tokens[4], where, 1, 2000),
                       "style": flags_of(tokens[5:], DIALOG_FLAGS, where), "controls": []}
        elif tokens[0] == "END":
            if current is None:
                raise ScriptError(f"{where}: END without DIALOG")
            ids = [c["id"] for c in current["controls"] if c["id"] != 0xFFFF]
            if len(ids) != len(set(ids)):
                raise ScriptError(f"{where}: a control id repeats in dialog {current['id']}")
            dialogs.append(current)
            current = None
        elif tokens[0] in KINDS and current is not None:
            if len(tokens) < 7:
                raise ScriptError(f"{where}: KIND id \"text\" x y width height [flags]")
            rest, resource = tokens[7:], 0
            if "RESOURCE" in rest:
                at = rest.index("RESOURCE")
                if at + 1 >= len(rest):
                    raise ScriptError(f"{where}: RESOURCE needs a number")
                resource = number(rest[at + 1], where, 1, 65535)
                rest = rest[:at] + rest[at + 2:]
            if tokens[0] in ("ICON", "BANNER") and resource == 0:
                raise ScriptError(f"{where}: {tokens[0]} needs RESOURCE n")
            control_id = number(tokens[1], where, -1, 65535)
            current["controls"].append({
                "id": 0xFFFF if control_id == -1 else control_id, "kind": KINDS[tokens[0]],
                "text": quoted(tokens[2], where),
                "pos": [number(t, where, 0, 2000) for t in tokens[3:7]],
                "style": flags_of(rest, CONTROL_FLAGS, where), "resource": resource})
        else:
            raise ScriptError(f"{where}: unexpected {tokens[0]}")
    if current is not None:
        raise ScriptError(f"{path}: dialog {current['id']} has no END")
    return dialogs


def read_menus(path):
    menus, current, depth = [], None, 0
    for line, tokens, _ in lines_of(path):
        where = f"{path}:{line}"
        if tokens[0] == "MENU" and current is None:
            current = {"id": number(tokens[1], where, 1, 65535), "items": []}
        elif current is None:
            raise ScriptError(f"{where}: {tokens[0]} outside MENU")
        elif tokens[0] == "POPUP":
            current["items"].append((0, quoted(tokens[1], where), ["kMenuPopup"], depth))
            depth += 1
        elif tokens[0] == "ITEM":
            extra = tokens[3:]
            if any(t not in ("GRAYED", "CHECKED") for t in extra):
                raise ScriptError(f"{where}: ITEM id \"text\" [GRAYED] [CHECKED]")
            flags = ["kMenuGrayed" if t == "GRAYED" else "kMenuChecked" for t in extra]
            current["items"].append((number(tokens[1], where, 1, 65535), quoted(tokens[2], where), flags, depth))
        elif tokens[0] == "SEPARATOR":
            current["items"].append((0, '""', ["kMenuSeparator"], depth))
        elif tokens[0] == "END" and depth > 0:
            depth -= 1
        elif tokens[0] == "END":
            menus.append(current)
            current = None
        else:
            raise ScriptError(f"{where}: unexpected {tokens[0]}")
    if current is not None:
        raise ScriptError(f"{path}: menu {current['id']} has no END")
    return menus


def read_help(path):
    topics, current = [], None
    with open(path, encoding="utf-8") as script:
        for line_number, line in enumerate(script, 1):
            where = f"{path}:{line_number}"
            stripped = line.strip()
            if current is None:
                if not stripped or stripped.startswith("//"):
                    continue
                tokens = TOKEN.findall(stripped)
                if tokens[0] != "TOPIC" or len(tokens) != 3:
                    raise ScriptError(f"{where}: TOPIC context \"title\"")
                current = {"context": number(tokens[1], where, 0, 0xFFFFFFFF),
                           "title": quoted(tokens[2], where), "html": []}
            elif stripped == "END":
                topics.append(current)
                current = None
            else:
                current["html"].append(stripped)
    if current is not None:
        raise ScriptError(f"{path}: topic {current['context']} has no END")
    return topics


def c_text(text):
    escaped = text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n")
    return '"' + escaped + '"'


def check_sorted(items, key, what):
    keys = [key(item) for item in items]
    if len(keys) != len(set(keys)):
        raise ScriptError(f"a {what} number repeats")
    return sorted(items, key=key)


def emit(out, dialogs, menus, images, topics):
    w = out.write
    w("// Generated by resources/tools/rescomp.py from the resource scripts; do not edit.\n")
    w('#include "resources/ResourceTables.h"\n\nnamespace {\n\n')
    for d in dialogs:
        w(f"const DialogControl kDialog{d['id']}[] = {{\n")
        for c in d["controls"]:
            x, y, cx, cy = c["pos"]
            w(f"    {{{c['id']}, ControlKind::{c['kind']}, {c['style']}u, {x}, {y}, {cx}, {cy}, "
              f"{c['text']}, {c['resource']}}},\n")
        w("};\n")
    for m in menus:
        w(f"const MenuItem kMenu{m['id']}[] = {{\n")
        for item_id, text, flags, depth in m["items"]:
            w(f"    {{{item_id}, {text}, {' | '.join(flags) if flags else '0'}, {depth}}},\n")
        w("};\n")
    for number, kind, width, height, shapes in images:
        points = [p for s in shapes for p in s["points"]]
        w(f"const float kPoints{number}[] = {{{', '.join(f'{p:.2f}f' for p in points)}}};\n")
        w(f"const ImageShape kShapes{number}[] = {{\n")
        first = 0
        for s in shapes:
            w(f"    {{ShapeKind::{SHAPES[s['kind']]}, {1 if s['bold'] else 0}, 0x{s['fill']:08X}u, "
              f"0x{s['stroke']:08X}u, {s['width']:.2f}f, {s['font']:.2f}f, {first}, {len(s['points'])}, "
              f"{c_text(s['text'])}}},\n")
            first += len(s["points"])
        w("};\n")
    w("\n}  // namespace\n\n")
    w("const DialogResource kDialogTable[] = {\n")
    for d in dialogs:
        w(f"    {{{d['id']}, {d['caption']}, {d['cx']}, {d['cy']}, {d['style']}u, \"MS Sans Serif\", 8, "
          f"kDialog{d['id']}, {len(d['controls'])}}},\n")
    w("};\nconst size_t kDialogTableSize = sizeof(kDialogTable) / sizeof(kDialogTable[0]);\n\n")
    w("const MenuResource kMenuTable[] = {\n")
    for m in menus:
        w(f"    {{{m['id']}, kMenu{m['id']}, {len(m['items'])}}},\n")
    w("};\nconst size_t kMenuTableSize = sizeof(kMenuTable) / sizeof(kMenuTable[0]);\n\n")
    w("const ImageResource kImageTable[] = {\n")
    for number, kind, width, height, shapes in images:
        count = sum(len(s["points"]) for s in shapes)
        w(f"    {{{number}, ImageKind::{'kIcon' if kind == 'icon' else 'kBitmap'}, {width}, {height}, "
          f"kShapes{number}, {len(shapes)}, kPoints{number}, {count}}},\n")
    w("};\nconst size_t kImageTableSize = sizeof(kImageTable) / sizeof(kImageTable[0]);\n\n")
    w("const HelpTopic kHelpTable[] = {\n")
    for t in topics:
        w(f"    {{{t['context']}u, {t['title']},\n     {c_text(chr(10).join(t['html']))}}},\n")
    w("};\nconst size_t kHelpTableSize = sizeof(kHelpTable) / sizeof(kHelpTable[0]);\n")


def main(argv):
    if len(argv) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        dialogs = check_sorted(read_dialogs(argv[2]), lambda d: d["id"], "dialog")
        menus = check_sorted(read_menus(argv[3]), lambda m: m["id"], "menu")
        topics = check_sorted(read_help(argv[4]), lambda t: t["context"], "help context")
        images = check_sorted(artwork.images(), lambda i: i[0], "image")
    except (ScriptError, OSError) as error:
        print(f"rescomp: {error}", file=sys.stderr)
        return 1
    temporary = argv[1] + ".tmp"
    with open(temporary, "w", encoding="utf-8") as out:
        emit(out, dialogs, menus, images, topics)
    os.replace(temporary, argv[1])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
