#!/usr/bin/env python3
"""Independent computation of the skill action digests, for cross-checking.

  digest_vectors.py

Prints, for every case below, a line "<case> <compact JSON>" and a line "<case> <digest>",
where the digest is SHA-256 of the UTF-8 bytes of the compact JSON as lowercase hex. The
records are built as the skill actions describe them (members in their listed order, absent
optionals as null, "icon" and "contentRelation" left out when absent) and written with
Python's own JSON writer, so nothing is shared with the C++ writer.
"""
import hashlib
import json

HASH_A = "v2-" + "a" * 64


def compact(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"))


def center(id_, name, artifact, origin=None):
    return {"id": id_, "kind": "skill", "name": name, "artifactHash": artifact,
            "originItemId": origin}


def availability(code=None, message=None):
    if code is None:
        return {"state": "available"}
    return {"state": "unavailable", "code": code, "message": message}


def descriptor(id_, display, order, avail, skills_path, icon=None):
    out = {"id": id_, "displayName": display, "displayNameKey": "agents." + id_,
           "order": order, "availability": avail, "userSkillsPath": skills_path,
           "canCreateRoot": True}
    if icon is not None:
        out["icon"] = icon
    return out


def entry_state(state, relation, reason, actions, entry_path, content_relation=None):
    out = {"state": state, "relationExists": relation, "reasonCode": reason,
           "actions": actions, "entryPath": entry_path}
    if content_relation is not None:
        out["contentRelation"] = content_relation
    return out


def request(center_id, target, command, revision, request_id):
    return {"centerId": center_id, "target": target, "command": command,
            "revision": revision, "requestId": request_id}


CLAUDE = descriptor("claude-code", "Claude Code", 0, availability(), "/home/ada/.claude/skills",
                    "claude-code")
CODEX = descriptor("codex", "Codex", 1, availability("invalid_home", "Agent home is gone"),
                   "/home/ada/.codex/skills")
ENABLED = entry_state("enabled", True, None, ["disable"], "/home/ada/.claude/skills/pdf")
SAME = entry_state("disabled", False, None, ["enable", "reveal"], "/home/ada/.codex/skills/pdf",
                   "same")
UNSAFE = entry_state("unavailable", False, "unsafe_skill_name", [], None)

PDF = center("c1", "pdf", HASH_A)
TRICKY = center("c2", "q\"b\\s/\b\t\n\f\r\x01\x1f\x7f é ✓", HASH_A, "item-9")

CASES = [
    ("center", PDF),
    ("center_escapes", TRICKY),
    ("summary_two_agents", [PDF, [[CLAUDE, ENABLED], [CODEX, SAME]]]),
    ("summary_reordered", [PDF, [[CODEX, SAME], [CLAUDE, ENABLED]]]),
    ("revision_one_agent", [PDF, [[CLAUDE, ENABLED]]]),
    ("revision_unsafe_name", [TRICKY, [[CODEX, UNSAFE]]]),
    ("request_all_detected", request("c1", {"kind": "all_detected"}, "enable", "r" * 64,
                                     "0190a1b2-c3d4-7e5f-8a9b-000000000001")),
    ("request_one_agent", request("c1", {"kind": "agent", "agentId": "codex"}, "disable", "r1",
                                  "{0190A1B2-C3D4-7E5F-8A9B-000000000001}")),
]

for name, value in CASES:
    text = compact(value)
    print(name, text)
    print(name, hashlib.sha256(text.encode("utf-8")).hexdigest())
