#!/usr/bin/env python3
"""Checks a built WebAssembly module for frames leaked by tail calls.

clang 14 does not pop a function's stack frame in linear memory before a
wasm tail call (return_call, return_call_indirect): a function that both
moves the stack pointer global and makes such a call loses its frame on
every call, until the stack runs out. The handlers must keep no frame; this
check holds them to it. It also fails when the module has no tail call at
all, which would mean the handlers' calls are not tail calls.

    check_module.py <wasm-dis> <module.wasm>
"""
import re
import subprocess
import sys

# wasm-ld gives the stack pointer global its name in the name section, or
# makes it the module's first global (index 0) when names are stripped.
STACK_POINTER = re.compile(r"\(global\.set \$(?:__stack_pointer|global\$0)\b")
TAIL_CALL = re.compile(r"\(return_call(?:_indirect)?\b")


def functions(text):
    """(name, body) of each function of wasm-dis's text."""
    for body in re.split(r"\n (?=\(func )", text):
        if body.startswith("(func "):
            yield body.split(None, 2)[1], body


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip().splitlines()[-1].strip())
    wasm_dis, module = sys.argv[1:]
    text = subprocess.run([wasm_dis, module], check=True, capture_output=True, text=True).stdout
    tail_calling = [(name, body) for name, body in functions(text) if TAIL_CALL.search(body)]
    leaking = [name for name, body in tail_calling if STACK_POINTER.search(body)]
    if not tail_calling:
        sys.exit(f"{module}: no function makes a tail call (built without -mtail-call?)")
    if leaking:
        print(f"{module}: {len(leaking)} functions keep a frame in linear memory across a tail call:")
        for name in leaking:
            print(f"  {name}")
        sys.exit(1)
    print(f"{module}: {len(tail_calling)} functions make tail calls, none keeps a frame")


if __name__ == "__main__":
    main()
