#!/usr/bin/env python3
"""The command catalogue checked with Python's jsonschema, the reference for quenvar-host's own
checker: every schema is a draft 2020-12 schema that keeps to the keywords quenvar-host checks,
every example passes its schemas with a successful answer, and every row of CommandCheckRows.json gets its verdict (refused
for its field, or passed), as HostTest.cpp asks of quenvar-host.

Usage: command_check.py CATALOGUE ROWS"""
import json
import sys

from jsonschema import Draft202012Validator

# What quenvar-host's checker reads, and the annotations it may skip.
CHECKED = {"type", "enum", "minimum", "maximum", "exclusiveMinimum", "minLength", "maxLength",
           "pattern", "properties", "required", "additionalProperties", "items"}
ANNOTATIONS = {"title", "description"}


def unchecked_keywords(schema, where):
    """Keywords of schema and its subschemas that quenvar-host would not check."""
    found = [f"{where}: {key}" for key in schema if key not in CHECKED | ANNOTATIONS]
    subschemas = [(f"{where}.{name}", sub) for name, sub in schema.get("properties", {}).items()]
    for key in ("items", "additionalProperties"):
        if isinstance(schema.get(key), dict):
            subschemas.append((f"{where}[{key}]", schema[key]))
    for path, sub in subschemas:
        found += unchecked_keywords(sub, path)
    return found


def params_of(row, entry, camera):
    """As CommandCheckTest.cpp builds them: a camera command's params over the camera fields."""
    params = row.get("params", {})
    if "host" not in entry["params"].get("properties", {}) or not isinstance(params, dict):
        return params
    merged = {**camera, **params}
    for name in row.get("drop", []):
        del merged[name]
    return merged


def failures(catalogue, table):
    entries = {entry["name"]: entry for entry in catalogue["commands"]}
    found = []
    for name, entry in entries.items():
        for part in ("params", "payload"):
            Draft202012Validator.check_schema(entry[part])
            found += unchecked_keywords(entry[part], f"{name}.{part}")
        example = entry["example"]
        if example["answer"].get("code") != "0":
            found.append(f"{name}: the example's answer has no code \"0\"")
        for part, value in (("params", example["params"]), ("payload", example["answer"]["payload"])):
            found += [f"{name}: example {part}: {error.message}"
                      for error in Draft202012Validator(entry[part]).iter_errors(value)]
    for row in table["rows"]:
        entry = entries[row["command"]]
        errors = list(Draft202012Validator(entry["params"]).iter_errors(
            params_of(row, entry, table["camera"])))
        if bool(errors) != ("field" in row):
            found.append(f"{row['name']}: " + (
                "; ".join(error.message for error in errors) if errors else "passed"))
    return found


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.splitlines()[-1])
    with open(sys.argv[1], encoding="utf-8") as catalogue, \
            open(sys.argv[2], encoding="utf-8") as table:
        found = failures(json.load(catalogue), json.load(table))
    for failure in found:
        print(failure)
    sys.exit(1 if found else 0)


if __name__ == "__main__":
    main()
