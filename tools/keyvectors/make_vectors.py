#!/usr/bin/python3
"""Writes tests/data/key_vectors.json: known answers for the passkey, the
account's Ed25519 seed and key and the device-key signature, made with PyNaCl
and hashlib so the C++ code is checked against an implementation of its own;
and the passkeys and seeds of the accounts the client drivers sign up, so those
tests need not derive them (tests/client/KnownAccountKeys).

Debian: apt-get install python3-nacl. Run: tools/keyvectors/make_vectors.py
(about a minute and 512 MiB of memory).
"""

import base64
import hashlib
import json
import os
import sys

import nacl.pwhash
import nacl.signing

SALT_WORD = "morvi"
PASSKEY_OPS = 3
PASSKEY_MEM = 128 * 1024 * 1024
SEED_OPS = 10
SEED_MEM = 512 * 1024 * 1024

# A 4096-bit RSA public key in the PKCS#1 block form; any fixed text would do,
# but this is what the client signs in practice.
SIGNED_PEM = """-----BEGIN RSA PUBLIC KEY-----
MIICCgKCAgEAnlbru4er2yY8vuDuvsO+iB0CtU9dQ0fFj5yCraxE1T4RU3UVEG0k
Vz0Nz+I+DkrU/MT7ODFo1kdASHSi7wrYLFQjQH0eQpQj3kzwifvysQHXmifL9WcR
429xIeapUPVBfbpg838Ak6M2rPLFIbOnt+SWSK15DTd7ngK4MykoFlRmmwRFmS2P
gAusPH0itx2gC5vMrk49I0r04Lfn66wYyMABMA4n26vVHeYEdLu/A0zBO8n+3sXC
hCmz+9JB5CZ2qhKBmMA2JkQos+fRIofVM50F//3BBSC7EKpYIDsambG9+yejoB0t
4Yn3rZbyT4ZKFKHe/MLAJmPKn1d5Jhhp27N3WTd1ITBuwoIxAEXMoLNGJnnKJ6fT
Ir+9jkWfMH9XIhDtHrK/btrc7Dxi59cDnrKDkf9G7mFTXjZKUNUjMeTCAYFIkyyP
W7saAu+Rxa4EJz/63aJv4QjhAbCoopkuwxPlM2N6XgQuVC0/7yJw4i66/pbSSwMI
qtSW4W5SjafjpEJUtLh19tCOkx+dSd6KI1sKHGYnplFT1y8RaiNhuB7RQevJkaxd
J5YdbIlEFzsztJHqs+IB8gxMIf9WG76ES9nsJze+u2Wv48ldRQU0nH8m9tp6oJ3J
GWnB7lGZdpds2/xwNurYhHg/LnJHqoYI4efI9CTRxFWx8gC5GalgZhECAwEAAQ==
-----END RSA PUBLIC KEY-----
"""

CASES = [
    ("alice", "correct horse"),
    ("\u0411\u043e\u0440\u0438\u0441", "\u043f\u0430\u0440\u043e\u043b\u044c"),  # Борис / пароль
    ("carol", ""),
]

# tests/client/ClientDriverProcess.h, the password change of tst_serversessions, and the
# backlog's chat partners of bench/bench_backlog_processes.cpp.
DRIVER_ACCOUNTS = [
    ("alice", "alice password 1"),
    ("bob", "bob password 2"),
    ("alice", "alice password 3"),
    ("dave", "dave password 4"),
    ("erin", "erin password 5"),
    ("frank", "frank password 6"),
]


def salt(login):
    return hashlib.sha256((SALT_WORD + login).encode("utf-8")).digest()[:16]


def passkey(login, password):
    l = login.encode("utf-8")
    h1 = hashlib.sha256(l + password).digest()
    h2 = hashlib.sha256(l + h1).digest()
    return nacl.pwhash.argon2i.kdf(32, h2, salt(login),
                                   opslimit=PASSKEY_OPS, memlimit=PASSKEY_MEM)


def seed(login, password):
    return nacl.pwhash.argon2i.kdf(32, password, salt(login),
                                   opslimit=SEED_OPS, memlimit=SEED_MEM)


def main():
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "tests", "data", "key_vectors.json")
    vectors = []
    for login, password in CASES:
        p = password.encode("utf-8")
        account_seed = seed(login, p)
        key = nacl.signing.SigningKey(account_seed)
        signature = key.sign(SIGNED_PEM.encode("utf-8")).signature
        vectors.append({
            "login": login,
            "password": password,
            "passkey": passkey(login, p).hex(),
            "signing_key": bytes(key.verify_key).hex(),
            "seed": account_seed.hex(),
            "public_key_signature": base64.b64encode(signature).decode("ascii"),
        })
    accounts = []
    for login, password in DRIVER_ACCOUNTS:
        p = password.encode("utf-8")
        accounts.append({
            "login": login,
            "password": password,
            "passkey": passkey(login, p).hex(),
            "seed": seed(login, p).hex(),
        })
    with open(out, "w", encoding="utf-8") as f:
        json.dump({"signed_pem": SIGNED_PEM, "vectors": vectors, "driver_accounts": accounts}, f,
                  ensure_ascii=False, indent=2)
        f.write("\n")


if __name__ == "__main__":
    main()
