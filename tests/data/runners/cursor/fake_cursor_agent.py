#!/usr/bin/env python3
"""Stand-in for `cursor-agent acp`: newline-delimited JSON-RPC on stdin/stdout.

It runs in the conversation's project folder and reads its behaviour from
`fake-acp-scenario.json` there; every line it receives is appended to
`fake-acp-log.jsonl` there, after a {"_start": pid} marker per process.

The scenario maps a method name to a list of steps, used in order (the last
one repeats). A step may hold:
  "emit":   things to do before answering, in order:
            a JSON-RPC object (written as one line; when it is a request, the
            client's answer is awaited before going on), {"raw": text} (written
            as is), {"stderr": text}, {"sleep": seconds},
            {"waitFor": method} (read until that message arrives),
            {"shell": command} (run with sh, as a tool of the agent's),
            {"exit": code} (end the process at once)
  "result": the reply's result, or "error": the reply's error object,
  "noReply": true to send nothing.
The key "onStart" holds a step run before any input is read. A scenario that
is a list holds one such mapping per process, chosen by how many processes
have started in this folder before (the last repeats). The file is read
afresh for every request, so a test may change it between turns.
"""
import json
import os
import subprocess
import sys
import time

SCENARIO = "fake-acp-scenario.json"
LOG = "fake-acp-log.jsonl"

DEFAULTS = {
    "initialize": {"result": {"protocolVersion": 1, "agentCapabilities": {"loadSession": True},
                              "authMethods": [{"id": "cursor_login", "name": "Cursor login"}]}},
    "authenticate": {"result": {}},
    "session/new": {"result": {"sessionId": "sess-new"}},
    "session/load": {"result": {}},
    "session/set_config_option": {"result": {}},
    "session/prompt": {"result": {"stopReason": "end_turn"}},
}

queued = []


def log_line(text):
    with open(LOG, "a", encoding="utf-8") as f:
        f.write(text.rstrip("\n") + "\n")


def starts_so_far():
    try:
        with open(LOG, encoding="utf-8") as f:
            return sum(1 for line in f if line.startswith('{"_start"'))
    except FileNotFoundError:
        return 0


def write(obj):
    sys.stdout.write(json.dumps(obj, separators=(",", ":")) + "\n")
    sys.stdout.flush()


def read_message():
    """The next parsed message from the client; None at end of input."""
    while True:
        line = sys.stdin.readline()
        if not line:
            return None
        log_line(line)
        try:
            return json.loads(line)
        except ValueError:
            continue


def read_until(predicate):
    while True:
        message = read_message()
        if message is None:
            sys.exit(0)
        if predicate(message):
            return message
        queued.append(message)


def run_emits(emits):
    for item in emits:
        if "raw" in item and len(item) == 1:
            sys.stdout.write(item["raw"])
            sys.stdout.flush()
        elif "stderr" in item and len(item) == 1:
            sys.stderr.write(item["stderr"])
            sys.stderr.flush()
        elif "sleep" in item and len(item) == 1:
            time.sleep(item["sleep"])
        elif "waitFor" in item and len(item) == 1:
            read_until(lambda m, name=item["waitFor"]: m.get("method") == name)
        elif "shell" in item and len(item) == 1:
            subprocess.run(["sh", "-c", item["shell"]], check=False)
        elif "exit" in item and len(item) == 1:
            sys.stdout.flush()
            sys.stderr.flush()
            os._exit(item["exit"])
        else:
            write(item)
            if "method" in item and "id" in item:
                read_until(lambda m, rid=item["id"]: "method" not in m and m.get("id") == rid)


def load_scenario(process_number):
    try:
        with open(SCENARIO, encoding="utf-8") as f:
            scenario = json.load(f)
    except FileNotFoundError:
        return {}
    if isinstance(scenario, list):
        scenario = scenario[min(process_number, len(scenario) - 1)]
    return scenario


def step_for(scenario, method, counters):
    steps = scenario.get(method)
    if steps is None:
        return DEFAULTS.get(method)
    if isinstance(steps, dict):
        return steps
    index = min(counters.get(method, 0), len(steps) - 1)
    counters[method] = counters.get(method, 0) + 1
    return steps[index]


def main():
    if sys.argv[1:] != ["acp"]:
        sys.stderr.write("expected the single argument acp\n")
        sys.exit(2)
    process_number = starts_so_far()
    log_line(json.dumps({"_start": os.getpid()}))
    scenario = load_scenario(process_number)
    counters = {}
    if "onStart" in scenario:
        run_emits(scenario["onStart"].get("emit", []))
    while True:
        message = queued.pop(0) if queued else read_message()
        if message is None:
            return
        if not isinstance(message, dict) or "method" not in message or "id" not in message:
            continue
        step = step_for(load_scenario(process_number), message["method"], counters)
        if step is None:
            write({"jsonrpc": "2.0", "id": message["id"],
                   "error": {"code": -32601, "message": "Method not found"}})
            continue
        run_emits(step.get("emit", []))
        if step.get("noReply"):
            continue
        reply = {"jsonrpc": "2.0", "id": message["id"]}
        if "error" in step:
            reply["error"] = step["error"]
        else:
            reply["result"] = step.get("result", {})
        write(reply)


if __name__ == "__main__":
    main()
