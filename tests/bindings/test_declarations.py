"""The C# and Pascal declarations against include/KROLib.def: every export
is declared, under the names each platform binds (the Pascal unit names the
32-bit DLL's decorated names itself; C# leaves the decoration to the runtime
and takes KROResetDefault by its ordinal on Windows)."""
import os
import re

from test_krolib import def_exports

BINDINGS = os.path.join(os.path.dirname(os.environ["KRO_DEF"]), "..", "bindings")


def read(*parts):
    with open(os.path.join(BINDINGS, *parts)) as file:
        return file.read()


def test_csharp_declares_every_export():
    source = read("csharp", "KROLib.cs")
    declared = set(re.findall(r"static extern \w+ (\w+)\(", source))
    exports = def_exports()
    plain = declared - {"ResetDefaultByName", "ResetDefaultByOrdinal"}
    assert plain | {"KROResetDefault"} == set(exports)
    assert 'EntryPoint = "KROResetDefault"' in source
    assert 'EntryPoint = "#%d"' % exports["KROResetDefault"][1] in source


def test_pascal_binds_every_export_by_its_names_on_each_platform():
    source = read("pascal", "KROLib.pas")
    windows32, elsewhere = source.split("{$ELSE}\nfunction OpenKROService; external")[0], source
    bound32 = dict(re.findall(r"(?:function|procedure) (\w+); external KROLibName name '([^']+)'", windows32))
    bound = dict(re.findall(r"(?:function|procedure) (\w+); external KROLibName name '([^']+)'", elsewhere))
    exports = def_exports()
    assert bound32 == {name: decorated for name, (decorated, _ordinal) in exports.items()}
    plain = {name: symbol for name, symbol in bound.items() if name == symbol}
    assert set(plain) == set(exports)
    declared = set(re.findall(r"^(?:function|procedure) (\w+)[(:;]", source.split("implementation")[0], re.M))
    assert declared == set(exports)
