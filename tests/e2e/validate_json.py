#!/usr/bin/env python3
"""Validates JSON output against one of the schemas in schemas/.

    validate_json.py SCHEMA-FOLDER SCHEMA-FILE-NAME FILE [--lines]

With --lines each non-empty line of FILE is one document (show --json of several PIDs).
Exits 1 naming the place of the first error."""
import json
import pathlib
import sys

import jsonschema
from referencing import Registry, Resource


def main() -> int:
    folder, name, path = pathlib.Path(sys.argv[1]), sys.argv[2], sys.argv[3]
    lines = "--lines" in sys.argv[4:]
    schemas = {p.name: json.loads(p.read_text(encoding="utf-8")) for p in folder.glob("*.schema.json")}
    registry = Registry().with_resources((s["$id"], Resource.from_contents(s)) for s in schemas.values())
    schema = schemas[name]
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema, registry=registry)
    text = pathlib.Path(path).read_text(encoding="utf-8")
    documents = [line for line in text.splitlines() if line.strip()] if lines else [text]
    if not documents:
        print(f"{path}: no document", file=sys.stderr)
        return 1
    for number, document in enumerate(documents, 1):
        error = jsonschema.exceptions.best_match(validator.iter_errors(json.loads(document)))
        if error is not None:
            where = "/" + "/".join(str(part) for part in error.absolute_path)
            print(f"{path}{f' line {number}' if lines else ''}: {where}: {error.message} ({name})", file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
