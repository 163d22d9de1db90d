#!/usr/bin/env python3
"""Rewrites a .zip so that its bytes depend on its members' names and contents
alone: members sorted by name, every time stamp SOURCE_DATE_EPOCH, modes 0644
(0755 for an executable), no owner, no extra fields, maximum compression.

Usage: normalise_zip.py SOURCE.zip TARGET.zip   (SOURCE_DATE_EPOCH set)
"""
import os
import sys
import time
import zipfile

# A zip time stamp cannot be earlier than 1980.
EARLIEST = 315532800


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    source_path, target_path = sys.argv[1:]
    epoch = int(os.environ["SOURCE_DATE_EPOCH"])
    # Zip times name no zone: the UTC time, to two seconds.
    stamp = time.gmtime(max(epoch, EARLIEST))[:6]
    with zipfile.ZipFile(source_path) as source:
        members = [(info, source.read(info)) for info in source.infolist()]
    members.sort(key=lambda member: member[0].filename.encode("utf-8"))
    with zipfile.ZipFile(target_path, "w") as target:
        for info, data in members:
            entry = zipfile.ZipInfo(info.filename, stamp)
            entry.create_system = 3  # Unix, so that the modes count
            if info.is_dir():
                entry.external_attr = (0o40755 << 16) | 0x10
                entry.compress_type = zipfile.ZIP_STORED
            else:
                mode = (info.external_attr >> 16) & 0o111
                entry.external_attr = (0o100755 if mode else 0o100644) << 16
                entry.compress_type = zipfile.ZIP_DEFLATED
            target.writestr(entry, data, compresslevel=9)


if __name__ == "__main__":
    main()
