#!/usr/bin/env python3
"""What changed in the registry between two `reg export` files, and those changes as MSI rows.

    registry_changes.py changes BEFORE.reg AFTER.reg [--fold]
        One line a change, sorted: "+ KEY | NAME | TYPE | DATA" for a value that is new or
        different afterwards, "- KEY | NAME" for a value gone, "+ KEY" / "- KEY" for a key
        made or removed. NAME is @ for the default value; DATA is the string itself, the DWORD
        in hex, or the bytes in hex. --fold lowercases key and value names (the registry does not
        tell case apart) and strings that are paths, so that exports of two prefixes compare
        as text.

    registry_changes.py wxs CHANGES --version VERSION --arch x64 [--arch x86] > mjpgdec.wxs
        The installer's WiX source (for wixl, run in the folder that holds x64/, x86/ and the
        text files): each build's files in its Program Files folder, and the new values of a
        `changes` listing as Registry rows of the DLL's component of the build whose registry
        view holds them; a string that is the path a DLL was registered from becomes [#file],
        the installed file's full path. A REG_BINARY value is written as a string placeholder
        whose row name is printed to stderr as "binary ROW HEX": wixl writes no binary values,
        so the caller sets these rows afterwards (msibuild). A listing that removed anything,
        or wrote outside HKLM\\Software\\Classes, is refused.

The exports are what Wine's and Windows' reg.exe write: UTF-16 with a byte-order mark,
"Windows Registry Editor Version 5.00", [KEY] headers and "name"=value lines (continued with
a trailing backslash).
"""

import argparse
import re
import sys
import uuid
from xml.sax.saxutils import quoteattr


def read_export(path):
    """Maps each key to {value name: (type, data)}; the default value is named @."""
    raw = open(path, "rb").read()
    if raw.startswith(b"\xff\xfe") or raw.startswith(b"\xfe\xff"):
        text = raw.decode("utf-16")
    else:
        text = raw.decode("utf-8-sig")
    lines = text.replace("\r\n", "\n").split("\n")
    keys = {}
    current = None
    pending = ""
    for line in lines:
        if pending:
            line = pending + line.lstrip()
            pending = ""
        # A hex list goes on over lines that end with a backslash; a string never does (its
        # backslashes are doubled and it ends with a quote).
        if line.endswith("\\") and not line.endswith('"'):
            pending = line[:-1]
            continue
        if not line or line.startswith(";") or line.startswith("Windows Registry Editor"):
            continue
        if line.startswith("[") and line.endswith("]"):
            current = line[1:-1]
            keys.setdefault(current, {})
            continue
        if current is None:
            raise ValueError(f"{path}: a value outside any key: {line!r}")
        name, value = split_value(line, path)
        keys[current][name] = parse_data(value, path)
    return keys


def split_value(line, path):
    if line.startswith("@="):
        return "@", line[2:]
    match = re.match(r'"((?:[^"\\]|\\.)*)"=(.*)$', line)
    if not match:
        raise ValueError(f"{path}: not a value line: {line!r}")
    return unescape(match.group(1)), match.group(2)


def unescape(text):
    return re.sub(r"\\(.)", r"\1", text)


def parse_data(value, path):
    if value.startswith('"') and value.endswith('"'):
        return ("REG_SZ", unescape(value[1:-1]))
    if value.startswith("dword:"):
        return ("REG_DWORD", value[6:].lower())
    match = re.match(r"hex(?:\(([0-9a-fA-F]+)\))?:(.*)$", value)
    if match:
        kind = int(match.group(1) or "3", 16)
        names = {0: "REG_NONE", 2: "REG_EXPAND_SZ", 3: "REG_BINARY", 4: "REG_DWORD", 7: "REG_MULTI_SZ",
                 11: "REG_QWORD"}
        data = match.group(2).replace(",", "").replace(" ", "").lower()
        return (names.get(kind, f"REG_TYPE_{kind}"), data)
    raise ValueError(f"{path}: cannot read the value {value!r}")


def changes(before, after, fold):
    def name_of(text):
        return text.lower() if fold else text

    def data_of(kind, data):
        # A path written by one program and by another may differ in case only.
        if fold and kind == "REG_SZ" and re.match(r"^[A-Za-z]:\\", data):
            return data.lower()
        return data

    def normal(keys):
        return {name_of(key): {name_of(n): (t, data_of(t, d)) for n, (t, d) in values.items()}
                for key, values in keys.items()}

    before, after = normal(before), normal(after)
    lines = []
    for key, values in after.items():
        old = before.get(key)
        if old is None:
            lines.append(f"+ {key}")
            old = {}
        for name, (kind, data) in values.items():
            if old.get(name) != (kind, data):
                lines.append(f"+ {key} | {name} | {kind} | {data}")
        for name in old:
            if name not in values:
                lines.append(f"- {key} | {name}")
    for key in before:
        if key not in after:
            lines.append(f"- {key}")
    return sorted(lines)


def read_changes(path):
    """The new values of a `changes` listing: [(key, name, type, data)]."""
    rows = []
    for line in open(path, encoding="utf-8"):
        line = line.rstrip("\n")
        if not line:
            continue
        if line.startswith("- "):
            raise ValueError(f"{path}: registering removed something, which an installer cannot repeat: {line}")
        parts = line[2:].split(" | ", 3)
        if len(parts) == 4:
            rows.append(tuple(parts))
    return rows


# Where tools/package puts the binaries before registering them, and where the package installs
# them: the registry rows name the installed files, so the two must be the same folders.
INSTALL_DIRS = {"x64": "C:\\Program Files\\mjpgdec", "x86": "C:\\Program Files (x86)\\mjpgdec"}
# Keys of the 32-bit registry view as a 64-bit program sees them; the installer writes a 32-bit
# component's keys there itself, so its rows name the keys as a 32-bit program does.
WOW64_CLASSES = "HKEY_LOCAL_MACHINE\\Software\\Classes\\Wow6432Node\\"
CLASSES = "HKEY_LOCAL_MACHINE\\Software\\Classes\\"
# Fixed, so that every version of the package upgrades the one before and each file keeps its
# component's identity from version to version.
NAMESPACE = uuid.UUID("0f6f2b9e-5d3c-4c61-9a43-6d2f4a8e7c15")
BINARIES = ("mjpgdec.ax", "mjpgplay.exe")
DOCUMENTS = ("README-windows.txt", "LICENSE", "THIRD-PARTY", "mjpgdec_settings.h")


def guid(text):
    return str(uuid.uuid5(NAMESPACE, text)).upper()


def ident(text):
    """An MSI identifier (letters, digits, _ and .) for a file of one architecture."""
    return re.sub(r"[^A-Za-z0-9_.]", "_", text)


def formatted(text):
    """Text for an MSI Formatted column that reads back as itself: [ and ] are escaped, and a
    leading # (which would make it a number or binary data) doubled."""
    text = re.sub(r"[\[\]]", lambda m: "[\\" + m.group(0) + "]", text)
    return "#" + text if text.startswith("#") else text


def registry_rows(rows, arches):
    """The rows for each architecture's filter component, [(key, name, type, data)] with the
    key as that architecture's programs name it, and the REG_SZ paths of installed files turned
    into [#file] references."""
    files = {}
    for arch in arches:
        for name in BINARIES:
            files[f"{INSTALL_DIRS[arch]}\\{name}".lower()] = ident(f"{arch}_{name}")
    grouped = {arch: [] for arch in arches}
    for key, name, kind, data in rows:
        if key.lower().startswith(WOW64_CLASSES.lower()):
            arch, rest = "x86", "Software\\Classes\\" + key[len(WOW64_CLASSES):]
        elif key.lower().startswith(CLASSES.lower()):
            arch, rest = "x64", "Software\\Classes\\" + key[len(CLASSES):]
        else:
            raise ValueError(f"registering wrote {key}, outside the classes this installer writes")
        if arch not in grouped:
            raise ValueError(f"registering wrote {key}, in the view of a build that is not packaged")
        if kind == "REG_SZ" and data.lower() in files:
            data = f"[#{files[data.lower()]}]"
        elif kind == "REG_SZ":
            data = formatted(data)
        grouped[arch].append((rest, name, kind, data))
    return grouped


def wxs(rows, version, arches, out, binaries):
    """The installer's source: both builds' files in their Program Files folders, each DLL's
    component holding that build's registry rows. Appends (row, hex) to binaries for each
    REG_BINARY value, written as a string placeholder under a stable row name."""
    grouped = registry_rows(rows, arches)
    q = quoteattr
    w = out.write
    w('<?xml version="1.0" encoding="utf-8"?>\n')
    w('<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">\n')
    w(f'  <Product Id="{guid("product " + version)}" Name="mjpgdec" Version={q(version)} Language="1033"\n')
    w(f'           Manufacturer="the mjpgdec authors" UpgradeCode="{guid("upgrade")}">\n')
    w('    <Package InstallerVersion="500" Compressed="yes" InstallScope="perMachine"\n')
    w('             Description="Motion-JPEG decoder filter for DirectShow"/>\n')
    w('    <Media Id="1" Cabinet="mjpgdec.cab" EmbedCab="yes"/>\n')
    w('    <MajorUpgrade DowngradeErrorMessage="A newer version of mjpgdec is already installed."/>\n')
    w('    <Property Id="ARPNOMODIFY" Value="1"/>\n')
    w('    <Directory Id="TARGETDIR" Name="SourceDir">\n')
    refs = []
    for arch in arches:
        folder = "ProgramFiles64Folder" if arch == "x64" else "ProgramFilesFolder"
        win64 = "yes" if arch == "x64" else "no"
        w(f'      <Directory Id="{folder}">\n')
        w(f'        <Directory Id="INSTALLDIR_{arch}" Name="mjpgdec">\n')
        names = list(BINARIES) + (list(DOCUMENTS) if arch == "x64" else [])
        for name in names:
            file_id = ident(f"{arch}_{name}")
            component = "c_" + file_id
            refs.append(component)
            source = f"{arch}/{name}" if name in BINARIES else name
            w(f'          <Component Id="{component}" Guid="{guid("component " + arch + " " + name)}" Win64="{win64}">\n')
            w(f'            <File Id="{file_id}" Name={q(name)} Source={q(source)} KeyPath="yes"/>\n')
            if name == "mjpgdec.ax":
                for key, value_name, kind, data in sorted(grouped[arch]):
                    attributes = f'Root="HKLM" Key={q(key)}'
                    if value_name != "@":
                        attributes += f" Name={q(value_name)}"
                    if kind == "REG_SZ":
                        w(f'            <RegistryValue {attributes} Type="string" Value={q(data)}/>\n')
                    elif kind == "REG_DWORD":
                        w(f'            <RegistryValue {attributes} Type="integer" Value="{int(data, 16)}"/>\n')
                    elif kind == "REG_BINARY":
                        row = "bin_" + guid(f"{arch} {key} {value_name}").replace("-", "")
                        w(f'            <RegistryValue Id="{row}" {attributes} Type="string" Value="binary"/>\n')
                        binaries.append((row, data))
                    else:
                        raise ValueError(f"{key}\\{value_name}: no installer row for {kind} here")
            w('          </Component>\n')
        w('        </Directory>\n')
        w('      </Directory>\n')
    w('    </Directory>\n')
    w('    <Feature Id="Complete" Level="1">\n')
    for component in refs:
        w(f'      <ComponentRef Id="{component}"/>\n')
    w('    </Feature>\n')
    w('  </Product>\n')
    w('</Wix>\n')


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    c = sub.add_parser("changes")
    c.add_argument("before")
    c.add_argument("after")
    c.add_argument("--fold", action="store_true")
    w = sub.add_parser("wxs")
    w.add_argument("changes")
    w.add_argument("--version", required=True)
    w.add_argument("--arch", action="append", choices=sorted(INSTALL_DIRS), required=True)
    args = parser.parse_args()

    if args.command == "changes":
        for line in changes(read_export(args.before), read_export(args.after), args.fold):
            print(line)
        return 0
    binaries = []
    wxs(read_changes(args.changes), args.version, args.arch, sys.stdout, binaries)
    for row, data in binaries:
        print(f"binary {row} {data}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
