#!/usr/bin/env python3
"""Independent computation of the snapshot digest of the library in capture_library.hpp.

Builds the snapshot's file tree from the fixture's rows and files by the format's byte layout
(canonical JSON documents, key segments, source and candidate keys) and digests it, using only
hashlib, json and struct; nothing here comes from the application's code. Prints
"capture_fixture_digest <hex>" and "capture_fixture_files <count>" for the library as the
capture tests build it, then "builtin_agents_fixture_digest <hex>" and
"builtin_agents_fixture_files <count>" for the same library with the agents named as the
program's own extensions name them and "Code Review" applied to Claude Code as well (the
library the import tests carry from one device to another).
"""
import hashlib
import json
import struct


def canonical(value):
    # Keys sorted, two-space indentation, ": " and "," line ends, one final line feed.
    return (json.dumps(value, sort_keys=True, indent=2, ensure_ascii=False) + "\n").encode()


def segment(text):
    # a-z, 0-9, "-" and "_" stay; every other byte is "%" and two upper-case hex digits. (The
    # rule for reserved device names does not arise for the fixture's names.)
    kept = b"abcdefghijklmnopqrstuvwxyz0123456789-_"
    return "".join(chr(b) if b in kept else "%%%02X" % b for b in text.encode())


def source_key(provider_id, locator):
    return hashlib.sha256(canonical([provider_id, locator])).hexdigest()


def candidate_key(kind, path):
    return hashlib.sha256(b"candidate-v1\0" + kind.encode() + b"\0" + path.encode()).hexdigest()


def digest(files):
    hash = hashlib.sha256(b"account-snapshot-v1\0")
    for path in sorted(files):
        content, executable = files[path]
        hash.update(struct.pack(">Q", len(path)) + path + bytes([1 if executable else 0]))
        hash.update(struct.pack(">Q", len(content)) + content)
    return hash.hexdigest()


def translation(text, language, source_hash):
    return {"text": text, "targetLanguage": language, "sourceHash": source_hash}


def fixture_tree(first="agent.claude-code", second="agent.codex", third="agent.opencode",
                 review_on_first=False):
    files = {}

    def document(path, value):
        files[path.encode()] = (canonical(value), False)

    def content(path, data, executable=False):
        files[path.encode()] = (data.encode(), executable)

    document("repository.json", {"formatVersion": 1})
    # Only the portable overrides travel: tray, hidden built-in skills and the like stay behind.
    document("settings/preferences.json", {
        "agentArgumentsConfigured": True,
        "theme": "dark",
        "language": "zh-CN",
        "sourceScanConcurrency": 3,
        "defaultInvocationAgentId": None,
    })
    claude = "settings/agents/" + segment(first) + "/"
    document(claude + "invocation.json",
             {"arguments": [{"flag": "--model", "value": "opus"}, {"flag": "--verbose"}]})
    # An application without an intent row counts as wanted; an explicit 0 stays unwanted.
    intents = {"writing": True}
    if review_on_first:
        intents["code review"] = True
    document(claude + "skill-intents.json", intents)
    document("settings/agents/" + segment(second) + "/skill-intents.json",
             {"code review": False})
    document("settings/agents/" + segment(third) + "/skill-intents.json", {})

    team_locator = {"type": "homeRelative", "path": "skills"}
    team = source_key("local-directory", team_locator)
    document("sources/" + team + "/source.json", {
        "providerId": "local-directory",
        "name": "Team skills",
        "configurationVersion": 1,
        "locator": team_locator,
        "configuration": {"depth": 2},
    })
    document("sources/" + team + "/candidates/" + candidate_key("skill", "review") + ".json", {
        "kind": "skill",
        "name": "Code Review",
        "description": "Reviews code",
        "relativePath": "review",
        "decision": "managed",
        "draftTranslation": translation("审查代码", "zh-CN", "hash-draft"),
        "confirmedTranslation": translation("Review the code", "manual", "hash-confirmed"),
    })
    document("sources/" + team + "/candidates/" + candidate_key("skill", "notes") + ".json",
             {"kind": "skill", "name": "Notes", "relativePath": "notes", "decision": "pending"})
    # The second source has no stored configuration: the provider exports it.
    shared_locator = {"type": "remote", "address": "https://github.com/team/skills.git"}
    shared = source_key("git", shared_locator)
    document("sources/" + shared + "/source.json", {
        "providerId": "git",
        "name": "Shared",
        "configurationVersion": 1,
        "locator": shared_locator,
        "configuration": {"branch": "main"},
    })
    document("sources/" + shared + "/candidates/" + candidate_key("skill", "tools/deploy") +
             ".json", {"kind": "skill", "name": "Deploy", "description": "Ships it",
                       "relativePath": "tools/deploy", "decision": "ignored"})

    review = "library/skills/" + segment("code review") + "/"
    document(review + "object.json", {
        "name": "Code Review",
        "origins": [{"sourceKey": team, "kind": "skill", "relativePath": "review"}],
        "descriptionTranslation": translation("审查代码", "zh-CN", "hash-center"),
    })
    document(review + "content-layout.json", {"emptyDirectories": ["assets"]})
    content(review + "content/SKILL.md",
            "---\nname: Code Review\ndescription: Reviews code\n---\nRead the diff.\n")
    content(review + "content/docs/deep/notes.txt", "Look for tests.\n")
    content(review + "content/scripts/run.sh", "#!/bin/sh\necho review\n", True)
    writing = "library/skills/" + segment("writing") + "/"
    document(writing + "object.json", {"name": "Writing", "origins": []})
    document(writing + "content-layout.json", {"emptyDirectories": []})
    content(writing + "content/SKILL.md", "---\nname: Writing\n---\nWrite plainly.\n")

    reviewer = "library/subagents/" + segment("reviewer") + "/"
    document(reviewer + "object.json", {
        "name": "Reviewer",
        "description": "Reviews pull requests",
        "skills": [{"kind": "skill", "name": "code review"}],
    })
    content(reviewer + "prompt.md", "You review code.\n")
    return files


def main():
    files = fixture_tree()
    print("capture_fixture_digest", digest(files))
    print("capture_fixture_files", len(files))
    builtin = fixture_tree("claude-code", "codex", "opencode", True)
    print("builtin_agents_fixture_digest", digest(builtin))
    print("builtin_agents_fixture_files", len(builtin))


if __name__ == "__main__":
    main()
