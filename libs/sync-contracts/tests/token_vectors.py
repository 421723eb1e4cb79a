#!/usr/bin/env python3
"""Independent computation of the sync tokens, for cross-checking.

Prints one "name value" line per token. Builds the hashed bytes from the token layouts
(label, NUL, compact JSON with members in record order) with hashlib and json only; the
fixture values are the ones the C++ test builds.
"""
import hashlib
import json

ACCOUNT = "0123456789abcdef" * 4
DEVICE = "fedcba9876543210" * 2
ORIGIN = "https://account.example"
GIT_URI = "https://git.example/sync/m-" + ACCOUNT[:32] + "/center-library.git"


def compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def sorted_value(value):
    # Carried JSON values have their object members in byte order at every depth.
    if isinstance(value, dict):
        return {key: sorted_value(value[key]) for key in sorted(value, key=lambda k: k.encode())}
    if isinstance(value, list):
        return [sorted_value(element) for element in value]
    return value


def token(label, text):
    return hashlib.sha256(label.encode() + b"\0" + text.encode()).hexdigest()


def baseline(generation, revision, digest, projection):
    return {
        "binding": {"accountId": ACCOUNT, "serviceOrigin": ORIGIN, "gitUri": GIT_URI,
                    "generation": generation},
        "accepted": {"revision": revision, "snapshotDigest": digest},
        "localProjectionDigest": projection,
    }


def review(previous):
    mappings = {"src-b": "/home/u/b\u00e9\u007f", "src-a": "/home/u/a\u001f\t"}
    return {
        "sourceMappings": {key: mappings[key] for key in sorted(mappings)},
        "deviceId": DEVICE,
        "localRevision": "fedcba98" * 5,
        "previous": previous,
        "remote": baseline(3, "01234567" * 5, "ab" * 32, "cd" * 32),
        "importConfirmation": "34" * 32,
    }


def review_token(previous):
    return token("snapshot-sync-review-v1", compact(review(previous)))


def conflict(path, pointer, kind):
    return {"path": path, "pointer": pointer, "kind": kind}


RESOLUTIONS = [
    {"conflict": conflict("settings/preferences.json", "/theme", "field"),
     "choice": {"type": "json", "value": sorted_value({"b": 1.5, "a": [True, None, -2]})}},
    {"conflict": conflict("library/skills/x/content/a.md", "", "file"),
     "choice": {"type": "text", "value": "hi\n", "executable": False}},
    {"conflict": conflict("library/skills/x/object.json", "/a~1b~0c", "object_deleted_and_edited"),
     "choice": {"type": "fields", "edits": [
         {"location": conflict("library/skills/x/object.json", "/name", "field"),
          "change": {"type": "set", "value": "X"}},
         {"location": conflict("library/skills/x/object.json", "/descriptionTranslation", "field"),
          "change": {"type": "remove"}}]}},
    {"conflict": conflict("sources/s/source.json", "", "invalid_references"),
     "choice": {"type": "base"}},
]


def resolution_token(resolutions):
    text = compact([review_token(None), "56" * 32, resolutions])
    return token("snapshot-sync-resolution-v1", text)


def history_token():
    text = compact([review_token(None), "76543210" * 5, "9a" * 32, 1700000000000000])
    return token("snapshot-history-restore-v1", text)


def main():
    previous = baseline(2, "89abcdef" * 5, "ef" * 32, "12" * 32)
    print("review_without_previous", review_token(None))
    print("review_with_previous", review_token(previous))
    print("resolution_empty", resolution_token([]))
    print("resolution_four", resolution_token(RESOLUTIONS))
    print("resolution_four_reordered", resolution_token([RESOLUTIONS[1], RESOLUTIONS[0]] + RESOLUTIONS[2:]))
    print("history_restore", history_token())


if __name__ == "__main__":
    main()
