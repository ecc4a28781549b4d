#!/usr/bin/env python3
"""Validates suite-runner output against harness/schema/results.schema.json.

    validate.py [--json-lines] FILE|-

A --json report is one object; with --json-lines every line is one record.
Prints one line per problem and exits 1 when there is any, 2 on bad input.
"""
import argparse
import json
import os
import sys

import jsonschema

SCHEMA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "results.schema.json")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--json-lines", action="store_true")
    parser.add_argument("file")
    args = parser.parse_args()
    with open(SCHEMA) as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    text = sys.stdin.read() if args.file == "-" else open(args.file).read()
    try:
        documents = [json.loads(line) for line in text.splitlines() if line] if args.json_lines else [json.loads(text)]
    except json.JSONDecodeError as error:
        sys.exit(f"validate.py: not JSON: {args.file}: {error}")
    if not documents:
        sys.exit(f"validate.py: no records: {args.file}")
    target = {"$ref": "#/$defs/record", "$defs": schema["$defs"]} if args.json_lines else schema
    validator = jsonschema.Draft202012Validator(target)
    problems = 0
    for number, document in enumerate(documents, 1):
        for error in validator.iter_errors(document):
            where = "/".join(str(p) for p in error.absolute_path)
            print(f"{args.file}:{number}: /{where}: {error.message[:300]}")
            problems += 1
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
