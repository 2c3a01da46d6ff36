#!/usr/bin/env python3
"""GET /api/openapi.json of quenvar-host serve, checked: valid OpenAPI 3.1 by the npm package
@seriousme/openapi-schema-validator (./run.sh test installs it), with the body of
POST /api/request made of one member per command of GET /api/commands, each holding that
command's params schema.

Usage: openapi_check.py QUENVAR_HOST VALIDATE_API"""
import json
import os
import subprocess
import sys
import tempfile
import urllib.request

TOKEN = "openapi-check-token-0123456789"
# ctest's code for a test that could not run.
SKIPPED = 77


def fetch(url, path):
    request = urllib.request.Request(url + path, headers={"Authorization": "Bearer " + TOKEN})
    with urllib.request.urlopen(request, timeout=10) as answer:
        return json.load(answer)


def problems(document, catalogue):
    members = document["components"]["schemas"]["Request"]["oneOf"]
    found = [] if len(members) == len(catalogue["commands"]) else [
        f"{len(members)} request bodies for {len(catalogue['commands'])} commands"]
    for member, entry in zip(members, catalogue["commands"]):
        properties = member["properties"]
        if properties["command"] != {"const": entry["name"]} or \
                properties["params"] != entry["params"]:
            found.append(f"the request body of {entry['name']} is not its catalogue's")
    return found


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.splitlines()[-1])
    host, validator = sys.argv[1:]
    if not os.access(validator, os.X_OK):
        print(f"{validator} is missing; ./run.sh test installs it")
        sys.exit(SKIPPED)
    serve = subprocess.Popen([host, "serve", "--listen", "127.0.0.1:0"], text=True,
                             stdout=subprocess.PIPE, env={**os.environ, "QUENVAR_HOST_TOKEN": TOKEN})
    try:
        url = serve.stdout.readline().strip().removeprefix("listening on ")
        document = fetch(url, "/api/openapi.json")
        catalogue = fetch(url, "/api/commands")
    finally:
        serve.terminate()
        serve.wait()
    with tempfile.NamedTemporaryFile("w", suffix=".json") as file:
        json.dump(document, file)
        file.flush()
        valid = subprocess.run([validator, file.name]).returncode == 0
    found = problems(document, catalogue)
    for problem in found:
        print(problem)
    sys.exit(0 if valid and not found else 1)


if __name__ == "__main__":
    main()
