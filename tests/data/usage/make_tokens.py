#!/usr/bin/env python3
# Writes tokens.json: HS256 JSON Web Tokens, each with the claims it carries.
# Made like the npm jsonwebtoken package makes them (compact JSON, the header
# {"alg":"HS256","typ":"JWT"}, base64url without padding, HMAC-SHA256 over
# "header.payload"), with a fixed iat so the output is reproducible.
import base64, hashlib, hmac, json

SECRET = b"zorvan-test-secret"

def segment(data: bytes) -> str:
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()

def sign(claims: dict) -> str:
    header = segment(json.dumps({"alg": "HS256", "typ": "JWT"}, separators=(",", ":")).encode())
    payload = segment(json.dumps(claims, separators=(",", ":"), ensure_ascii=False).encode())
    signature = hmac.new(SECRET, f"{header}.{payload}".encode(), hashlib.sha256).digest()
    return f"{header}.{payload}.{segment(signature)}"

cases = [
    ("codex", {"email": "dev@example.com", "https://api.openai.com/auth": {"chatgpt_account_id": "acc-1",
     "chatgpt_plan_type": "plus"}, "sub": "user-1", "iat": 1765584000, "exp": 1767225600}),
    ("fractional", {"sub": "user-2", "iat": 1765584000, "exp": 1767225600.25}),
    ("stringExp", {"sub": "user-3", "iat": 1765584000, "exp": "1767225600"}),
    ("noExp", {"sub": "user-4", "iat": 1765584000, "name": "Zoë"}),
    ("farExp", {"sub": "user-5", "iat": 1765584000, "exp": 1e300}),
    # Bytes whose base64 needs "+" and "/", so the payload carries "-" and "_".
    ("urlSafe", {"sub": "user-6", "note": "???>>>~~~ÿ", "exp": 1767225600}),
]

with open("tokens.json", "w") as out:
    json.dump([{"name": name, "token": sign(claims), "claims": claims} for name, claims in cases], out,
              indent=2, ensure_ascii=False)
    out.write("\n")
