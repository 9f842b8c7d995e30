#!/usr/bin/env python3
"""A loopback stand-in of the Anthropic Messages API with known usage figures.

A prompt holding "tool" is answered with a Bash tool call first and a text
answer once the tool's result comes back; any other prompt with text. A
prompt holding "fail500" is answered with HTTP 500 the first FAILS times.
Every request is logged to the file named by STANDIN_LOG.
"""
import json, os, sys, itertools
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOG = os.environ.get("STANDIN_LOG", "/tmp/standin.log")
FAILS = int(os.environ.get("FAILS", "3"))
counter = itertools.count(1)
failures = {"n": 0}

# The figures each answer reports: (input, cache_creation, cache_read, output).
TOOL_CALL = (200, 0, 50, 31)
TOOL_ANSWER = (260, 0, 50, 17)
TEXT_ANSWER = (120, 0, 0, 25)
SIDE = (10, 0, 0, 3)

def log(entry):
    with open(LOG, "a") as f:
        f.write(json.dumps(entry) + "\n")

def texts(content):
    if isinstance(content, str):
        return content
    out = []
    for block in content or []:
        if block.get("type") == "text":
            out.append(block.get("text", ""))
        if block.get("type") == "tool_result":
            out.append("<tool_result>")
    return "\n".join(out)

class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply_json(self, code, body):
        data = json.dumps(body).encode()
        self.send_response(code)
        self.send_header("content-type", "application/json")
        self.send_header("content-length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        log({"method": "GET", "path": self.path})
        self.reply_json(200, {"data": []})

    def do_HEAD(self):
        self.send_response(200)
        self.send_header("content-length", "0")
        self.end_headers()

    def do_POST(self):
        length = int(self.headers.get("content-length", "0"))
        body = json.loads(self.rfile.read(length) or b"{}")
        messages = body.get("messages", [])
        # What the user side said since the model last answered.
        tail = []
        for m in reversed(messages):
            if m.get("role") == "assistant":
                break
            tail.append(texts(m.get("content")))
        last = "\n".join(reversed(tail))
        first = texts(messages[0].get("content")) if messages else ""
        has_tools = bool(body.get("tools"))
        log({"path": self.path, "model": body.get("model"), "stream": body.get("stream"),
             "tools": has_tools, "n": len(messages), "first": first[-200:], "last": last[-200:]})
        if "count_tokens" in self.path:
            self.reply_json(200, {"input_tokens": 10})
            return
        if "FAILPLEASE" in last and failures["n"] < FAILS and has_tools:
            failures["n"] += 1
            self.reply_json(500, {"type": "error", "error": {"type": "api_error", "message": "stand-in failure"}})
            return
        n = next(counter)
        if not has_tools:
            usage, blocks = SIDE, [("text", "Side answer")]
        elif "<tool_result>" in last:
            usage, blocks = TOOL_ANSWER, [("text", "The tool printed tool-ran.")]
        elif "RUNTOOL" in last:
            usage, blocks = TOOL_CALL, [("text", "Running it now."), ("tool_use", {"command": "echo tool-ran", "description": "Print a word"})]
        else:
            usage, blocks = TEXT_ANSWER, [("text", "Hello from the stand-in.")]
        msg_id = "msg_standin_%03d" % n
        if not body.get("stream"):
            content = []
            for kind, value in blocks:
                if kind == "text":
                    content.append({"type": "text", "text": value})
                else:
                    content.append({"type": "tool_use", "id": "toolu_standin_%03d" % n, "name": "Bash", "input": value})
            self.reply_json(200, {"id": msg_id, "type": "message", "role": "assistant", "model": body.get("model"),
                                  "content": content, "stop_reason": "end_turn", "stop_sequence": None,
                                  "usage": {"input_tokens": usage[0], "cache_creation_input_tokens": usage[1],
                                            "cache_read_input_tokens": usage[2], "output_tokens": usage[3]}})
            return
        self.send_response(200)
        self.send_header("content-type", "text/event-stream")
        self.send_header("cache-control", "no-cache")
        self.send_header("connection", "close")
        self.end_headers()
        def event(name, data):
            self.wfile.write(("event: %s\ndata: %s\n\n" % (name, json.dumps(data))).encode())
            self.wfile.flush()
        event("message_start", {"type": "message_start", "message": {
            "id": msg_id, "type": "message", "role": "assistant", "model": body.get("model"), "content": [],
            "stop_reason": None, "stop_sequence": None,
            "usage": {"input_tokens": usage[0], "cache_creation_input_tokens": usage[1],
                      "cache_read_input_tokens": usage[2], "output_tokens": 1}}})
        stop = "end_turn"
        for index, (kind, value) in enumerate(blocks):
            if kind == "text":
                event("content_block_start", {"type": "content_block_start", "index": index,
                                              "content_block": {"type": "text", "text": ""}})
                event("content_block_delta", {"type": "content_block_delta", "index": index,
                                              "delta": {"type": "text_delta", "text": value}})
            else:
                stop = "tool_use"
                event("content_block_start", {"type": "content_block_start", "index": index,
                                              "content_block": {"type": "tool_use", "id": "toolu_standin_%03d" % n,
                                                                "name": "Bash", "input": {}}})
                event("content_block_delta", {"type": "content_block_delta", "index": index,
                                              "delta": {"type": "input_json_delta", "partial_json": json.dumps(value)}})
            event("content_block_stop", {"type": "content_block_stop", "index": index})
        event("message_delta", {"type": "message_delta", "delta": {"stop_reason": stop, "stop_sequence": None},
                                "usage": {"output_tokens": usage[3]}})
        event("message_stop", {"type": "message_stop"})
        self.close_connection = True

if __name__ == "__main__":
    port = int(sys.argv[1]) if len(sys.argv) > 1 else 18731
    ThreadingHTTPServer(("127.0.0.1", port), Handler).serve_forever()
