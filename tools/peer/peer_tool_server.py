# A station server of one connection for peer_tool_test.sh: it takes what orvant-peer sends
# in one way a text enters (MODE: station with --user and --password, signon, datalink,
# legacy), writes the texts it got to GOTFILE as hexadecimal bytes (a password as the text
# its digest was made from), and sends a text of the station's own, in Latin-1, for the
# peer to print.
#   python3 peer_tool_server.py MODE PORTFILE GOTFILE
import hashlib
import os
import socket
import struct
import sys

mode, port_file, got_file = sys.argv[1:4]

SALT, USER_ID = 0x5A17C0DE, 7
# The station's own texts: a register's name and a text it sends.
REGISTER = b"\xc5sa"
STATION_TEXT = b"\xc5sa Nord"
# The texts a password's digest is looked for among: Latin-1, and what a peer that sent
# UTF-8 would have digested.
PASSWORDS = ["Grüße".encode("latin-1"), "Grüße".encode("utf-8")]
# Codes of the peer protocol.
AUTHENTICATE, AUTHENTICATION_NAME, ACCEPTED, SALT_CODE, SIGN_ON = 52, 53, 54, 55, 19
BODY_SCREEN, BODY_END, NOBODY, MESSAGE, LIST_END, VALUE, ANALOG, LEGACY_REPLY = 0, 2, 26, 13, 4, 6, 2, 3
SERVER_VERSION = 600

server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(1)
server.settimeout(60)
with open(port_file + ".new", "w") as f:
    f.write(str(server.getsockname()[1]))
os.rename(port_file + ".new", port_file)
peer, _ = server.accept()
peer.settimeout(60)


def read(n):
    data = b""
    while len(data) < n:
        more = peer.recv(n - len(data))
        if not more:
            raise SystemExit("the peer closed early")
        data += more
    return data


def expect(code):
    got = read(1)[0]
    if got != code:
        raise SystemExit("expected code %d, got %d" % (code, got))


def text():
    return read(struct.unpack(">I", read(4))[0] & 0xFFFF)


def text_bytes(b):
    n = len(b)
    return struct.pack(">I", ((n ^ 0x5555) << 16) | n) + b


def digested_password():
    digest = read(20)
    for p in PASSWORDS:
        if hashlib.sha1(struct.pack(">II", SALT, USER_ID) + p).digest() == digest:
            return p
    return b"?"


def empty_station():
    # A body of no items, nobody signed on; the peer answers with its LogOnlyAlarms byte.
    peer.sendall(bytes([BODY_SCREEN, BODY_END, NOBODY]))
    read(1)


def station_message():
    peer.sendall(bytes([MESSAGE]) + struct.pack(">i", 1) + text_bytes(b"PUMP") + text_bytes(STATION_TEXT))


got = []
if mode == "station":
    read(5)  # the connection's kind and version
    peer.sendall(bytes([AUTHENTICATE]))
    expect(AUTHENTICATION_NAME)
    got.append(text())
    peer.sendall(struct.pack(">II", SALT, USER_ID))
    got.append(digested_password())
    peer.sendall(bytes([ACCEPTED]))
    empty_station()
    station_message()
elif mode == "signon":
    read(5)
    empty_station()
    expect(SALT_CODE)
    got.append(text())
    peer.sendall(bytes([SALT_CODE]) + struct.pack(">II", SALT, USER_ID))
    expect(SIGN_ON)
    got.append(digested_password())
    station_message()
elif mode == "datalink":
    read(5)
    peer.sendall(struct.pack(">I", SERVER_VERSION))
    while True:
        register_class = read(1)[0]
        if register_class == LIST_END:
            break
        got.append(text())
        if register_class == ANALOG:
            read(4)  # the element count
    peer.sendall(bytes([VALUE]) + text_bytes(REGISTER) + text_bytes(STATION_TEXT))
elif mode == "legacy":
    read(1)  # the connection's kind
    request = read(4)
    got.append(text())
    got += [text() for _ in range(struct.unpack(">I", read(4))[0])]
    peer.sendall(bytes([LEGACY_REPLY]) + request + bytes([1]) + text_bytes(STATION_TEXT) + b"\0")
else:
    raise SystemExit("unknown mode " + mode)
with open(got_file, "w") as f:
    f.write(" ".join(g.hex() for g in got))
peer.close()
