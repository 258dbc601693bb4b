"""Each binding declares every export of include/KROLib.def, under the entry
point of each width (the .def's 32-bit names, plain names otherwise), with
as many parameters as include/KROLib.h gives it."""

import re
from pathlib import Path

import pytest

from export_list import def_exports, header_functions

BINDINGS = Path(__file__).resolve().parents[1]


def _csharp():
    text = (BINDINGS / "csharp" / "KROLib.cs").read_text()
    declared = {}
    for width in ("W32", "Plain"):
        body = re.search(r"class " + width + r" \{(.*?)\n    \}", text, re.S).group(1)
        for entry, name, params in re.findall(r'EntryPoint = "([^"]+)".*?\n\s*internal static extern \w+ (\w+)\((.*?)\);', body):
            params = re.sub(r"\[[^]]*\]", "", params)  # attributes such as [In, Out]
            declared.setdefault(name, {})[width] = (entry, 0 if not params.strip() else params.count(",") + 1)
    facade = set(re.findall(r"public static \w+ (\w+)\(", text))
    return {name: (w["W32"], w["Plain"]) for name, w in declared.items() if name in facade}


def _pascal():
    text = (BINDINGS / "pascal" / "KROLib.pas").read_text()
    x86_block, plain_block = re.search(r"\{\$IF DEFINED\(MSWINDOWS\) AND DEFINED\(CPU386\)\}(.*?)\{\$ELSE\}(.*?)\{\$IFEND\}", text, re.S).groups()
    names = [dict(re.findall(r"KROName_(\w+) = '([^']+)';", block)) for block in (x86_block, plain_block)]
    declared = {}
    pattern = r"(?:function|procedure) (\w+)(?:\(([^)]*)\))?[^;]*; \{\$IFDEF MSWINDOWS\}stdcall\{\$ELSE\}cdecl\{\$ENDIF\}; external KROLibName name KROName_\1;"
    for name, params in re.findall(pattern, text):
        count = 0 if not params.strip() else params.count(";") + 1
        declared[name] = ((names[0][name], count), (names[1][name], count))
    return declared


@pytest.mark.parametrize("binding", [_csharp, _pascal], ids=["csharp", "pascal"])
def test_every_export_is_declared_with_each_width_s_entry_point(binding):
    listed, header = def_exports(), header_functions()
    declared = binding()
    assert set(declared) == set(listed)
    for name, ((x86_entry, x86_params), (plain_entry, plain_params)) in declared.items():
        assert x86_entry == listed[name][0], name
        assert plain_entry == name, name
        assert x86_params == plain_params == len(header[name][1]), name
