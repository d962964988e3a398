"""Reads and writes the launcher's encrypted token file independently of the launcher.

  token_file_crypto.py decrypt IDENTITY SALT FILE   prints the plain document
  token_file_crypto.py encrypt IDENTITY SALT FILE TEXT   writes TEXT encrypted into FILE

The key is SHA-256 of the identity followed by the salt label; the file is one line of standard
base64 of a 12-byte nonce, the AES-256-GCM ciphertext and its 16-byte tag.
"""
import base64
import hashlib
import os
import sys

from cryptography.hazmat.primitives.ciphers.aead import AESGCM


def key_of(identity, salt):
    return hashlib.sha256(identity.encode() + salt.encode()).digest()


def main():
    action, identity, salt, path = sys.argv[1:5]
    key = key_of(identity, salt)
    if action == "decrypt":
        with open(path, "rb") as f:
            text = f.read()
        data = base64.b64decode(text, validate=True)
        if base64.b64encode(data) != text:
            sys.exit("not canonical base64")
        nonce, sealed = data[:12], data[12:]
        plain = AESGCM(key).decrypt(nonce, sealed, None)
        sys.stdout.write("%d %d\n" % (len(data), len(plain)))
        sys.stdout.write(plain.decode("utf-8"))
    elif action == "encrypt":
        plain = sys.argv[5].encode()
        nonce = os.urandom(12)
        sealed = AESGCM(key).encrypt(nonce, plain, None)
        with open(path, "wb") as f:
            f.write(base64.b64encode(nonce + sealed))
    else:
        sys.exit("unknown action")


main()
