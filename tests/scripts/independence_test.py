#!/usr/bin/env python3
"""The test suite needs nothing beside the clone: every absolute path that
the configured tests (their arguments and properties), the build's cache or
the compile definitions of the test programs name lies in the source tree,
the build tree or the system's own folders. The program a test runs is the
machine's tool, wherever it is installed. Reads the configuration only;
runs no test.

    independence_test.py <ctest> <source dir> <build dir>
"""
import json
import os
import re
import subprocess
import sys
from pathlib import Path

SYSTEM_ROOTS = ["/usr", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32", "/etc", "/dev", "/proc",
                "/sys", "/tmp", "/var/tmp"]
# A path starts a string or follows a separator, an assignment or -I.
PATH_START = re.compile(r'(?:^|(?<=[\s"\'=;:(,])|(?<=-I)|(?<=-L))/[^\s"\';,)\\]*')


def strings_of(value):
    if isinstance(value, str):
        yield value
    elif isinstance(value, list):
        for item in value:
            yield from strings_of(item)
    elif isinstance(value, dict):
        for item in value.values():
            yield from strings_of(item)


def configured_tests(ctest, build):
    listing = subprocess.run([ctest, "--show-only=json-v1"], cwd=build, check=True, capture_output=True, text=True)
    for test in json.loads(listing.stdout)["tests"]:
        arguments = test.get("command", [])[1:]
        for text in strings_of({"arguments": arguments, "properties": test.get("properties", [])}):
            yield f"test {test['name']}", text


def cache_entries(build):
    for line in (build / "CMakeCache.txt").read_text().splitlines():
        match = re.match(r"([^#/][^:=]*):(PATH|FILEPATH|STRING|BOOL)=(.*)", line)
        if match:
            yield f"cache entry {match.group(1)}", match.group(3)


def compile_flags(build):
    for flags in build.glob("tests/**/flags.make"):
        for line in flags.read_text().splitlines():
            if not line.startswith("#"):
                yield f"compile flags in {flags.relative_to(build)}", line.replace('\\"', '"')


def outside(path, trees):
    normal = Path(os.path.normpath(path))
    if normal == Path("/"):
        return False
    return not any(normal == root or root in normal.parents for root in trees)


def main():
    ctest, source, build = sys.argv[1], Path(sys.argv[2]).resolve(), Path(sys.argv[3]).resolve()
    trees = [source, build] + [Path(root) for root in SYSTEM_ROOTS]
    found = []
    sources = [configured_tests(ctest, build), cache_entries(build), compile_flags(build)]
    for where, text in (item for items in sources for item in items):
        for match in PATH_START.finditer(text):
            if outside(match.group(0), trees):
                found.append(f"{where}: {match.group(0)}")
    for line in found:
        print(f"outside the clone: {line}")
    print(f"{len(found)} paths outside the source and build trees")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
