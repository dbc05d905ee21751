#!/usr/bin/env python3
"""Every text the program shows goes through the translation call and has an
entry in every catalog.

Reads the program's sources (not the tests, not the fetcher) with comments
removed. A string literal holding a Japanese character (kana, kanji, full-width
forms, the symbols the Japanese texts use) must be the argument of Tr(...),
TrUtf8(...) or N_(...), unless it is listed below as a literal that is never
shown as a text. Every marked literal must be in po/mizarel.pot and have a
translation in each po/<code>.po; in en.po that translation holds no Japanese
character. Prints each fault with its file and line; exit status 1 on any.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
FOLDERS = ["app", "chart", "lockon", "plots", "regions", "history", "trend", "watch", "state", "psychro",
           "platform", "resources"]
# Literals with Japanese characters that never reach the screen as a text.
NOT_SHOWN = {
    "ＭＳ ゴシック": "a font name asked of fontconfig",
    "…": "the ellipsis a cut name ends with, the same in every language",
    "無し": "the name of no region set in the settings file and the log; the list shows it through Tr",
}
# Kana, kanji, full-width forms and the horizontal bar; not the degree-Celsius
# sign, which the English texts use as well.
JAPANESE = re.compile("[\u3000-\u30ff\u4e00-\u9fff\uff00-\uffef\u2015]")
LITERAL = re.compile(r'"((?:[^"\\\n]|\\.)*)"')
MARKED = re.compile(r'\b(?:Tr|TrUtf8|N_)\(\s*"((?:[^"\\\n]|\\.)*)"\s*\)')


def strip_comments(text):
    """Blanks out comments and character literals, keeping line numbers and string literals."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("\n" * text.count("\n", i, j))
            i = j
        elif c == '"':
            m = LITERAL.match(text, i)
            if not m:
                out.append(c)
                i += 1
                continue
            out.append(m.group(0))
            i = m.end()
        elif c == "'":
            m = re.compile(r"'(?:[^'\\\n]|\\.)+'").match(text, i)
            if m:
                out.append("' '")
                i = m.end()
            else:
                out.append(c)
                i += 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def unescape(s):
    return s.replace('\\"', '"').replace("\\\\", "\\")


def read_po(path):
    """msgid -> msgstr of a .po file (single-line and continued strings)."""
    entries, key, field = {}, None, None
    parts = {"msgid": [], "msgstr": []}

    def flush():
        if parts["msgid"] or parts["msgstr"]:
            entries["".join(parts["msgid"])] = "".join(parts["msgstr"])

    for line in path.read_text(encoding="utf-8").splitlines():
        line = line.strip()
        if line.startswith("msgid "):
            flush()
            parts = {"msgid": [], "msgstr": []}
            field = "msgid"
            line = line[6:]
        elif line.startswith("msgstr "):
            field = "msgstr"
            line = line[7:]
        elif not line.startswith('"'):
            continue
        m = LITERAL.fullmatch(line)
        if m and field:
            parts[field].append(unescape(m.group(1)))
    flush()
    entries.pop("", None)
    return entries


faults = []
marked = {}
for folder in FOLDERS:
    for path in sorted((ROOT / folder).rglob("*")):
        if path.suffix not in (".cpp", ".h"):
            continue
        code = strip_comments(path.read_text(encoding="utf-8"))
        marked_spans = set()
        for m in MARKED.finditer(code):
            marked_spans.add(m.start(1))
            marked.setdefault(unescape(m.group(1)), f"{path.relative_to(ROOT)}:{code.count(chr(10), 0, m.start()) + 1}")
        for m in LITERAL.finditer(code):
            text = unescape(m.group(1))
            if not JAPANESE.search(text) or m.start(1) in marked_spans or text in NOT_SHOWN:
                continue
            line = code.count("\n", 0, m.start()) + 1
            faults.append(f"{path.relative_to(ROOT)}:{line}: text shown without Tr(): \"{text}\"")

if not marked:
    faults.append("no Tr(), TrUtf8() or N_() literal found: is the source root right?")
pot = read_po(ROOT / "po" / "mizarel.pot")
for text, where in sorted(marked.items()):
    if JAPANESE.search(text) and text not in pot:
        faults.append(f"{where}: \"{text}\" is not in po/mizarel.pot (build the target mizarel_pot)")
catalogs = sorted((ROOT / "po").glob("*.po"))
if not catalogs:
    faults.append("no catalog in po/")
for po in catalogs:
    entries = read_po(po)
    for text, where in sorted(marked.items()):
        if not JAPANESE.search(text):
            continue
        shown = entries.get(text, "")
        if not shown:
            faults.append(f"{po.relative_to(ROOT)}: no translation of \"{text}\" ({where})")
        elif po.stem == "en" and JAPANESE.search(shown):
            faults.append(f"{po.relative_to(ROOT)}: the English of \"{text}\" holds Japanese: \"{shown}\"")
    for text in entries:
        if text not in marked:
            faults.append(f"{po.relative_to(ROOT)}: \"{text}\" is no longer in the program")

for f in faults:
    print(f)
print(f"{len(marked)} marked texts, {len(catalogs)} catalogs, {len(faults)} faults")
sys.exit(1 if faults else 0)
