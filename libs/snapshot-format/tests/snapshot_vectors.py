#!/usr/bin/env python3
"""Independent computation of the snapshot keys and digests, for cross-checking.

Prints one "name value" line per vector. Uses only hashlib, json and struct, and builds every
input from the byte layouts the format defines, not from the application's code.
"""
import hashlib
import json
import struct


def canonical(value):
    # Keys sorted, two-space indentation, ": " and "," line ends, one final line feed.
    return (json.dumps(value, sort_keys=True, indent=2, ensure_ascii=False) + "\n").encode()


def source_key(provider_id, locator):
    return hashlib.sha256(canonical([provider_id, locator])).hexdigest()


def candidate_key(kind, path):
    return hashlib.sha256(b"candidate-v1\0" + kind + b"\0" + path).hexdigest()


def digest(files):
    hash = hashlib.sha256(b"account-snapshot-v1\0")
    for path in sorted(files):
        content, executable = files[path]
        hash.update(struct.pack(">Q", len(path)) + path + bytes([1 if executable else 0]))
        hash.update(struct.pack(">Q", len(content)) + content)
    return hash.hexdigest()


def six_file_example():
    return {
        b"repository.json": (canonical({"formatVersion": 1}), False),
        b"settings/preferences.json": (canonical({"agentArgumentsConfigured": False}), False),
        b"settings/agents/agent%2Eclaude-code/skill-intents.json": (canonical({}), False),
        b"library/skills/my%20skill/object.json": (canonical({"name": "My Skill", "origins": []}), False),
        b"library/skills/my%20skill/content-layout.json": (canonical({"emptyDirectories": []}), False),
        b"library/skills/my%20skill/content/SKILL.md": (b"---\ndescription: Mine\n---\n", False),
    }


def main():
    home = {"type": "homeRelative", "path": "skills"}
    print("source_key_example", source_key("local-directory", home))
    print("source_key_example_bytes", len(canonical(["local-directory", home])))
    print("candidate_key_a_b", candidate_key(b"skill", b"a/b"))
    print("candidate_key_empty", candidate_key(b"skill", b""))
    print("empty_tree_digest", digest({}))
    print("six_file_digest", digest(six_file_example()))
    executable = six_file_example()
    content, _ = executable[b"library/skills/my%20skill/content/SKILL.md"]
    executable[b"library/skills/my%20skill/content/SKILL.md"] = (content, True)
    print("six_file_executable_digest", digest(executable))


if __name__ == "__main__":
    main()
