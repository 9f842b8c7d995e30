#!/usr/bin/python3
# Plays `codex app-server` from a script of recorded lines.
#
#   app-server-standin.py <dir> app-server
#
# Each start reads <dir>/scenario-<n>.jsonl (n = 1, 2, ... per start), else
# <dir>/scenario.jsonl. Every line received is appended to <dir>/received.jsonl.
# Scenario lines, one JSON object each:
#   {"sent": ...}        read one line from the client (its content is logged, not checked)
#   {"received": obj}    write obj as one line; a reply (an "id" and no "method")
#                        takes the id of the last request read
#   {"together": [...]}  write several such objects in one write
#   {"chunks": [text]}   write raw texts one by one, a short pause between them
#   {"stderr": text}     write text to standard error
#   {"exit": code}       end now
#   {"sleep": ms}
#   {"spawn": name}      start a `sleep 40` (the turn's command) and write its pid
#                        to <dir>/<name>; it outlives an interrupt
#   {"job": name}        start a server in a session of its own (a command's job),
#                        writing its pid to <dir>/<name>.pid; once <dir>/<name>.go
#                        exists it opens a window (a `sleep 41` child), whose pid
#                        goes to <dir>/<name>.window
#   {"orphan": name}     a command that leaves a `sleep 42` with an empty
#                        environment and ends, its pid in <dir>/<name>
# Commands run with what the thread's settings set in their environment.
#   {"until": method}    read lines until a request for method arrives, answer
#                        it with an empty result and end the spawned commands
# At the end of the script it keeps reading (and logging) until its input ends.
import json
import os
import subprocess
import sys
import time

folder = sys.argv[1]
counter = os.path.join(folder, "starts")
starts = int(open(counter).read()) + 1 if os.path.exists(counter) else 1
with open(counter, "w") as f:
    f.write(str(starts))
scenario = os.path.join(folder, "scenario-%d.jsonl" % starts)
if not os.path.exists(scenario):
    scenario = os.path.join(folder, "scenario.jsonl")

last_id = None
last_method = None
commands = []
command_environment = dict(os.environ)


def read_line():
    global last_id, last_method, command_environment
    line = sys.stdin.buffer.readline()
    if not line:
        sys.exit(0)
    with open(os.path.join(folder, "received.jsonl"), "ab") as log:
        log.write(line)
    try:
        message = json.loads(line)
        if isinstance(message, dict) and "id" in message and "method" in message:
            last_id = message["id"]
            last_method = message["method"]
            settings = message.get("params", {}).get("config") or {}
            values = settings.get("shell_environment_policy", {}).get("set")
            if isinstance(values, dict):
                command_environment.update(values)
    except ValueError:
        pass


def encode(message):
    if isinstance(message, dict) and "id" in message and "method" not in message and last_id is not None:
        message = dict(message, id=last_id)
    return (json.dumps(message, separators=(",", ":")) + "\n").encode()


def write(data):
    sys.stdout.buffer.write(data)
    sys.stdout.buffer.flush()


for raw in open(scenario, "rb"):
    if not raw.strip():
        continue
    step = json.loads(raw)
    if "sent" in step:
        read_line()
    elif "received" in step:
        write(encode(step["received"]))
    elif "together" in step:
        write(b"".join(encode(m) for m in step["together"]))
    elif "chunks" in step:
        for piece in step["chunks"]:
            write(piece.encode())
            time.sleep(0.05)
    elif "stderr" in step:
        sys.stderr.write(step["stderr"])
        sys.stderr.flush()
    elif "sleep" in step:
        time.sleep(step["sleep"] / 1000.0)
    elif "exit" in step:
        sys.exit(step["exit"])
    elif "spawn" in step:
        command = subprocess.Popen(["sleep", "40"], env=command_environment)
        commands.append(command)
        with open(os.path.join(folder, step["spawn"]), "w") as f:
            f.write(str(command.pid))
    elif "job" in step:
        name = os.path.join(folder, step["job"])
        subprocess.Popen(["sh", "-c", 'echo $$ > "$1.pid"; while [ ! -f "$1.go" ]; do sleep 0.05; done; '
                          'sleep 41 & echo $! > "$1.window"; wait', "sh", name],
                         env=command_environment, start_new_session=True, stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        while not os.path.exists(name + ".pid"):
            time.sleep(0.02)
    elif "orphan" in step:
        subprocess.run(["sh", "-c", 'env -i sleep 42 </dev/null >/dev/null 2>&1 & echo $! > "$1"', "sh",
                        os.path.join(folder, step["orphan"])], env=command_environment)
    elif "until" in step:
        while True:
            read_line()
            if last_method == step["until"]:
                break
        write(encode({"id": last_id, "result": {}}))
        for command in commands:
            command.kill()
            command.wait()

while True:
    read_line()
