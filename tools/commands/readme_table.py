#!/usr/bin/env python3
"""The README's tables of client commands and their fields, made from the command catalogue.

Usage: readme_table.py CATALOGUE README [--write]
Without --write, exits with 1 and says so when the README's tables differ from the catalogue's;
with it, puts the catalogue's tables in the README."""
import json
import re
import sys

BEGIN = "<!-- commands: made by tools/commands/readme_table.py from the catalogue -->\n"
END = "<!-- end of commands -->\n"


def number(value):
    return json.dumps(value)


def in_words(schema):
    """What a schema asks for, as quenvar-host's checker says it (SchemaChecker::expectation)."""
    if "title" in schema:
        return schema["title"]
    if "enum" in schema:
        return "one of " + ", ".join(json.dumps(value) for value in schema["enum"])
    kind = schema.get("type")
    if kind in ("integer", "number"):
        words = "an integer" if kind == "integer" else "a number"
        if "exclusiveMinimum" in schema:
            words += f" above {number(schema['exclusiveMinimum'])}"
        low, high = schema.get("minimum"), schema.get("maximum")
        if low is not None and high is not None:
            words += f" from {number(low)} to {number(high)}"
        elif low is not None:
            words += f" of at least {number(low)}"
        elif high is not None:
            words += f" of at most {number(high)}"
        return words
    if kind == "string":
        return "a non-empty string" if schema.get("minLength") == 1 else "a string"
    if kind == "array":
        return "an array, each item " + in_words(schema.get("items", {}))
    return {"boolean": "true or false", "object": "an object", "null": "null"}.get(kind, "a value")


def field_names(params):
    """Required fields in their order, then the others by name, as quenvar-host commands lists
    them."""
    required = params.get("required", [])
    return required, sorted(set(params.get("properties", {})) - set(required))


def tables(catalogue):
    commands = ["| Command | What it does | Fields ([optional]) |", "|---|---|---|"]
    fields = ["| Field | Value | Meaning |", "|---|---|---|"]
    described = {}
    for entry in catalogue["commands"]:
        params = entry["params"]
        if params.get("type") != "object":
            shown = f"PARAMS_JSON is {in_words(params)}. {params['description']}"
        else:
            required, optional = field_names(params)
            shown = " ".join([f"`{name}`" for name in required] +
                             [f"[`{name}`]" for name in optional])
            for name, schema in params["properties"].items():
                if described.setdefault(name, schema) is schema:
                    fields.append(f"| `{name}` | {in_words(schema)} | {schema['description']} |")
                elif described[name] != schema:
                    sys.exit(f"{name} means different things in different commands")
        commands.append(f"| `{entry['name']}` | {entry['description']} | {shown} |")
    return "\n".join(commands) + "\n\n" + "\n".join(fields) + "\n"


def main():
    if len(sys.argv) not in (3, 4) or sys.argv[3:] not in ([], ["--write"]):
        sys.exit(__doc__.split("\n\n")[1])
    with open(sys.argv[1], encoding="utf-8") as file:
        made = BEGIN + tables(json.load(file)) + END
    with open(sys.argv[2], encoding="utf-8") as file:
        readme = file.read()
    block = re.compile(re.escape(BEGIN) + ".*?" + re.escape(END), re.DOTALL)
    if not block.search(readme):
        sys.exit(f"{sys.argv[2]} has no line {BEGIN.strip()}, nor {END.strip()} after it")
    if sys.argv[3:] == ["--write"]:
        with open(sys.argv[2], "w", encoding="utf-8") as file:
            file.write(block.sub(lambda _: made, readme))
    elif block.search(readme).group(0) != made:
        sys.exit(f"{sys.argv[2]}'s command tables differ from {sys.argv[1]}'s; "
                 f"run {sys.argv[0]} {sys.argv[1]} {sys.argv[2]} --write")


if __name__ == "__main__":
    main()
