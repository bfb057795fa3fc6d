#!/usr/bin/env python3
"""Reads the application manifest and the version resource back out of a
Windows program and checks them against what tovrin.exe must carry:

    check_windows_resources.py EXE VERSION [--print]

VERSION is the project's (major.minor.patch). Prints one line per fault and
exits 1 on any; --print also writes the manifest out. Windows refuses to
start a program whose manifest is malformed, so the XML is parsed here."""

import struct
import sys
import xml.etree.ElementTree as ET

RT_VERSION = 16
RT_MANIFEST = 24

SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "Windows 7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "Windows 8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "Windows 8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "Windows 10 and 11",
}


class Fault(Exception):
    pass


def resources(image):
    """{(type id, name id): data} of the PE image's resource tree (first
    language of each)."""
    if image[:2] != b"MZ":
        raise Fault("not a Windows program (no MZ header)")
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        raise Fault("not a PE image")
    sections, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
    optional = pe + 24
    magic = struct.unpack_from("<H", image, optional)[0]
    directories = optional + (112 if magic == 0x20B else 96)
    rsrc_rva, rsrc_size = struct.unpack_from("<II", image, directories + 2 * 8)
    if rsrc_rva == 0 or rsrc_size == 0:
        raise Fault("no resources at all (no .rsrc)")
    table = optional + optional_size

    def offset(rva):
        for i in range(sections):
            size, address, raw_size, raw = struct.unpack_from("<IIII", image, table + 40 * i + 8)
            if address <= rva < address + max(size, raw_size):
                return raw + rva - address
        raise Fault(f"resource address {rva:#x} lies in no section")

    base = offset(rsrc_rva)

    def entries(directory):
        named, ids = struct.unpack_from("<HH", image, base + directory + 12)
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", image, base + directory + 16 + 8 * i)
            yield name, target

    found = {}
    for kind, kind_dir in entries(0):
        if not kind_dir & 0x80000000:
            continue
        for name, name_dir in entries(kind_dir & 0x7FFFFFFF):
            if not name_dir & 0x80000000:
                continue
            for _, leaf in entries(name_dir & 0x7FFFFFFF):
                rva, size = struct.unpack_from("<II", image, base + leaf)
                start = offset(rva)
                found[(kind, name)] = image[start:start + size]
                break
    return found


def version_nodes(data, at=0):
    """The VS_VERSIONINFO tree: (key, value bytes, is text, children)."""
    length, value_length, text = struct.unpack_from("<HHH", data, at)
    end = at + length
    key_at = at + 6
    key_end = key_at
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[key_at:key_end].decode("utf-16-le")
    value_at = (key_end + 2 + 3) & ~3
    value_size = value_length * 2 if text else value_length
    value = data[value_at:value_at + value_size]
    children = []
    child = (value_at + value_size + 3) & ~3
    while child < end:
        node = version_nodes(data, child)
        children.append(node)
        child = (child + struct.unpack_from("<H", data, child)[0] + 3) & ~3
    return key, value, text, children


def check(exe, version, show):
    faults = []
    with open(exe, "rb") as f:
        found = resources(f.read())

    manifest = found.get((RT_MANIFEST, 1))
    if manifest is None:
        faults.append("no application manifest (RT_MANIFEST, ID 1)")
    else:
        if show:
            sys.stdout.write(manifest.decode("utf-8"))
        try:
            root = ET.fromstring(manifest)
        except ET.ParseError as e:
            raise Fault(f"the manifest is not well-formed XML: {e}")
        asm = "{urn:schemas-microsoft-com:asm.v1}"
        asm3 = "{urn:schemas-microsoft-com:asm.v3}"
        compat = "{urn:schemas-microsoft-com:compatibility.v1}"
        ws2005 = "{http://schemas.microsoft.com/SMI/2005/WindowsSettings}"
        ws2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"
        if root.tag != asm + "assembly" or root.get("manifestVersion") != "1.0":
            faults.append(f"the manifest's root is {root.tag}, not an assembly of manifestVersion 1.0")
        identity = root.find(asm + "assemblyIdentity")
        if identity is None or identity.get("version") != version + ".0":
            faults.append(f"the manifest's assemblyIdentity version is not {version}.0")
        listed = {e.get("Id", "").lower() for e in root.iter(compat + "supportedOS")}
        for guid, name in SUPPORTED_OS.items():
            if guid not in listed:
                faults.append(f"the manifest does not list {name} ({guid}) as supported")

        def setting(namespace, tag):
            e = root.find(f"{asm3}application/{asm3}windowsSettings/{namespace}{tag}")
            return None if e is None or e.text is None else e.text.strip()

        # Qt 6.4 asks for per-monitor v2 and takes a refusal as having it.
        awareness = setting(ws2016, "dpiAwareness")
        if awareness is None or awareness.split(",")[0].strip().lower() != "permonitorv2":
            faults.append(f"dpiAwareness is {awareness!r}, not PerMonitorV2 as Qt 6.4 sets it")
        if (setting(ws2005, "dpiAware") or "").lower() not in ("true/pm", "true"):
            faults.append("no dpiAware for the systems that predate dpiAwareness")
        if (setting(ws2016, "longPathAware") or "").lower() != "true":
            faults.append("longPathAware is not true")
        levels = [e.get("level") for e in root.iter(asm3 + "requestedExecutionLevel")]
        if levels != ["asInvoker"]:
            faults.append(f"requestedExecutionLevel is {levels}, not asInvoker")

    data = found.get((RT_VERSION, 1))
    if data is None:
        faults.append("no version resource (RT_VERSION, ID 1)")
    else:
        key, fixed, _, children = version_nodes(data)
        parts = [int(p) for p in version.split(".")] + [0]
        if key != "VS_VERSION_INFO" or len(fixed) < 52 or struct.unpack_from("<I", fixed)[0] != 0xFEEF04BD:
            faults.append("the version resource has no VS_FIXEDFILEINFO")
        else:
            ms, ls, pms, pls = struct.unpack_from("<IIII", fixed, 8)
            for what, (hi, lo) in (("file", (ms, ls)), ("product", (pms, pls))):
                got = [hi >> 16, hi & 0xFFFF, lo >> 16, lo & 0xFFFF]
                if got != parts:
                    faults.append(f"the fixed {what} version is {got}, not {parts}")
        strings = {}
        for block in children:
            if block[0] == "StringFileInfo":
                for table in block[3]:
                    for name, value, _, _ in table[3]:
                        strings[name] = value.decode("utf-16-le").rstrip("\0")
        for name, want in (("FileVersion", version), ("ProductVersion", version),
                           ("ProductName", "tovrin"), ("OriginalFilename", "tovrin.exe")):
            if strings.get(name) != want:
                faults.append(f"the version string {name} is {strings.get(name)!r}, not {want!r}")
    return faults


def main():
    args = [a for a in sys.argv[1:] if a != "--print"]
    if len(args) != 2:
        sys.exit(__doc__)
    exe, version = args
    try:
        faults = check(exe, version, "--print" in sys.argv)
    except (Fault, struct.error, UnicodeDecodeError) as e:
        faults = [str(e) if isinstance(e, Fault) else f"malformed resources ({e})"]
    except OSError as e:
        faults = [e.strerror or str(e)]
    for fault in faults:
        print(f"{exe}: {fault}", file=sys.stderr)
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
