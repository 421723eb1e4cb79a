#!/usr/bin/env python3
"""Independent computation of the identifiers and content hashes, for cross-checking.

  content_vectors.py source-id CLASS KEY
  content_vectors.py candidate-id SOURCE_ID NORMALISED_PATH
  content_vectors.py folder-hash DIR     -> v2 hash, then legacy hash, one per line

Several commands can follow one another, separated by "--"; their lines come out in order.

Folder hashing reads every directory and regular file below DIR (not DIR itself), paths
"/"-separated and sorted by their UTF-8 bytes, the executable flag from the owner-execute bit.
"""
import hashlib
import os
import stat
import struct
import sys


def source_id(cls, key):
    return hashlib.sha256(b"source-v1\0" + cls + b"\0" + key).hexdigest()


def candidate_id(source, path):
    return hashlib.sha256(b"candidate-v1\0" + source + b"\0Skill\0" + path).hexdigest()


def folder_entries(root):
    directories, files = [], []
    for current, dirnames, filenames in os.walk(root):
        relative = os.path.relpath(current, root)
        prefix = b"" if relative == "." else os.fsencode(relative) + b"/"
        for name in dirnames:
            directories.append(prefix + os.fsencode(name))
        for name in filenames:
            full = os.path.join(current, name)
            mode = os.lstat(full).st_mode
            if not stat.S_ISREG(mode):
                raise SystemExit("not a regular file: " + full)
            with open(full, "rb") as handle:
                files.append((prefix + os.fsencode(name), bool(mode & stat.S_IXUSR), handle.read()))
    return sorted(directories), sorted(files, key=lambda f: f[0])


def v2_hash(directories, files):
    outer = hashlib.sha256(b"corvane-content-v2\0")
    for path in directories:
        outer.update(b"directory\0" + struct.pack(">Q", len(path)) + path + b"\0")
    for path, executable, data in files:
        outer.update(b"file\0" + struct.pack(">Q", len(path)) + path + b"\0")
        outer.update(bytes([1 if executable else 0, 0]))
        outer.update(hashlib.sha256(data).digest())
    return "v2-" + outer.hexdigest()


def legacy_hash(directories, files):
    sha = hashlib.sha256()
    for path in directories:
        sha.update(b"directory\0" + path + b"\0")
    for path, executable, data in files:
        sha.update(b"file\0" + path + b"\0" + bytes([1 if executable else 0, 0]) + data + b"\0")
    return sha.hexdigest()


def run(command, raw_arguments):
    arguments = [os.fsencode(a) for a in raw_arguments]
    if command == "source-id":
        print(source_id(*arguments))
    elif command == "candidate-id":
        print(candidate_id(*arguments))
    elif command == "folder-hash":
        directories, files = folder_entries(raw_arguments[0])
        print(v2_hash(directories, files))
        print(legacy_hash(directories, files))
    else:
        raise SystemExit("unknown command " + command)


def main(argv):
    group = []
    for argument in argv[1:] + ["--"]:
        if argument == "--":
            if group:
                run(group[0], group[1:])
            group = []
        else:
            group.append(argument)


if __name__ == "__main__":
    main(sys.argv)
