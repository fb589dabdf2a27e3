"""Socket peers for the handle and event-loop tests.

Frames are built by the engine under test (its own codec is checked
against golden bytes elsewhere) and passed here as hex, so this side only
moves bytes and reports what it saw, one line per event on stdout.

  serve MODE    a server on a port the system picks (printed first); one
                client at a time, handshake reported as "hs <hex>", then
                per message by MODE:
                  echo   a request is answered with its own body (type 2),
                         an asynchronous message counted
                  err    a request is answered with the error frame "oops"
                  push   a request is first sent back as an asynchronous
                         message, then answered as in echo
                  close  the connection is closed at the first message
                  next   an asynchronous message (body hex in argv) is sent
                         unprompted after the handshake, then echo
                MODE ends at end of input of the client; "async N sync M"
                is printed per connection.
  client PORT STEP...   connects and runs the steps in order:
                  hs:HEX     send a handshake, print "hs <byte hex>"
                  send:HEX   send bytes
                  recv       read one message, print "msg <hex>" or "eof"
                  sleep:MS   pause
                  close      close the socket
                  waiteof    read until the peer closes, print "eof"
  load PORT NC NREQ     the loopback load test (see run_load)
  bigecho PORT N MB     N requests each of an MB-megabyte char vector, one
                        after another; "rep K" per reply of K bytes that
                        holds the request's value, else "rep differs"
  hdrs PORT N           N connections one after another, each a handshake
                        and a header that declares 0x7fffffff bytes, then
                        its end, until the server drops it; "done"
  hostile PORT BND NREQ slow peers beside 16 busy clients (see run_hostile)
  syms PORT N MB        N requests each of one unique symbol of MB
                        megabytes; "rep HEX" per reply (its first 32 bytes)
  slowstmt PORT         peers mid-transfer while a request `slow runs a
                        long statement (see run_slowstmt)
  zclaim PORT KIND...   on one connection, per KIND a synchronous request
                        compressed to claim a 1 GiB expansion, its body
                        just long enough to pass the ratio bound: "fill"
                        expands to that gibibyte (of zeros: trailing bytes
                        after an empty list), "short" is literals that
                        end after a few MB; "rep TEXT" per error reply,
                        "rep ok" for a value, "eof" once the server drops
                        the connection
  claims PORT MB SPEC...  per SPEC (PREFIXHEX:FILLHEX) a synchronous
                        request compressed to expand to MB MiB: the
                        prefix's bytes, then the two-byte fill repeated to
                        the end; "rep TEXT" per error reply, "rep ok" for a
                        value; "eof" when the server has dropped the
                        connection, and the SPEC is sent again on a new one
  many PORT N MS        N connections at once, each sending a handshake
                        (none waits to be accepted); "open" once all are
                        begun, then after MS ms each is closed and
                        "closed" printed
  bighdr PORT HEX[:MB]...  per HEX a connection that sends a handshake, a
                        header declaring that length and MB megabytes of
                        its body (none without :MB), then nothing; once
                        all are sent (or cut off), "sent"; they stay open
                        until the server ends them, then "dropped N"
"""
import os
import socket
import struct
import sys
import threading
import time


def rd(s, n):
    b = bytearray(n)  # filled in place: appending would copy a large body over and over
    v = memoryview(b)
    k = 0
    while k < n:
        c = s.recv_into(v[k:], n - k)
        if not c:
            return None
        k += c
    return bytes(b)


def rmsg(s):
    h = rd(s, 8)
    if h is None:
        return None
    n = struct.unpack("<I", h[4:8])[0]
    body = rd(s, n - 8)
    if body is None:
        return None
    return h + body


def frame(t, body):
    return bytes([1, t, 0, 0]) + struct.pack("<I", 8 + len(body)) + body


# One write per line under a lock: print writes its pieces separately, and
# the load test's client threads would interleave them ("ok 3ok 15\n\n").
_outl = threading.Lock()


def out(*a):
    with _outl:
        sys.stdout.write(" ".join(map(str, a)) + "\n")
        sys.stdout.flush()


def serve(mode, extra):
    ls = socket.socket()
    ls.bind(("127.0.0.1", 0))
    ls.listen(8)
    out(ls.getsockname()[1])
    while True:
        try:
            c, _ = ls.accept()
        except OSError:
            return
        hs = b""
        while not hs.endswith(b"\0"):
            b = c.recv(1)
            if not b:
                break
            hs += b
        out("hs", hs.hex())
        c.sendall(b"\3")
        if mode == "next":
            c.sendall(bytes.fromhex(extra))
        na = ns = 0
        while True:
            m = rmsg(c)
            if m is None:
                break
            if mode == "close":
                break
            if m[1] == 0:
                na += 1
                continue
            ns += 1
            if mode == "err":
                t = b"oops"
                c.sendall(bytes([1, 2, 0, 0]) + struct.pack("<I", 10 + len(t)) + b"\x80" + t + b"\0")
                continue
            if mode == "push":
                c.sendall(frame(0, m[8:]))
            c.sendall(frame(2, m[8:]))
        c.close()
        out("async", na, "sync", ns)
        if mode in ("close", "err", "push", "next"):
            return


def client(port, steps):
    s = socket.create_connection(("127.0.0.1", port))
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    for st in steps:
        op, _, arg = st.partition(":")
        if op == "hs":
            s.sendall(bytes.fromhex(arg))
            b = s.recv(1)
            out("hs", b.hex())
        elif op == "send":
            s.sendall(bytes.fromhex(arg))
        elif op == "recv":
            m = rmsg(s)
            out("eof" if m is None else "msg " + m.hex())
        elif op == "sleep":
            time.sleep(int(arg) / 1000)
        elif op == "close":
            s.close()
        elif op == "waiteof":
            while s.recv(4096):
                pass
            out("eof")


def lvec(*v):
    return bytes([7, 0]) + struct.pack("<I", len(v)) + struct.pack("<%dq" % len(v), *v)


def run_load(port, nc, nreq):
    """nc clients, each nreq requests (cid; seq) answered by the same, with an
    asynchronous (cid; seq) after each, a malformed request every 100th
    (answered "domain"), and halfway one close inside a message and a
    reconnect.  One more client sends half a message and waits to be
    dropped.  Prints "ok N" per client, or "bad ..." lines."""
    bad = []
    hs = b"\3\0"

    def connect():
        s = socket.create_connection(("127.0.0.1", port))
        # A request right after an asynchronous message must not wait for
        # the acknowledgement of a message that gets no reply.
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        s.sendall(hs)
        if s.recv(1) != b"\3":
            bad.append("handshake")
        return s

    dom = bytes([1, 2, 0, 0]) + struct.pack("<I", 16) + b"\x80domain\0"
    bodyerr = lvec(1, 2)[:6] + struct.pack("<q", 1)  # says 2 items, holds 1

    def one(cid):
        s = connect()
        for q in range(nreq):
            if q == nreq // 2:
                s.sendall(frame(1, lvec(cid, q))[:11])
                s.close()
                s = connect()
            if q % 100 == 99:
                s.sendall(frame(1, bodyerr))
                if rmsg(s) != dom:
                    bad.append("malformed %d %d" % (cid, q))
            s.sendall(frame(1, lvec(cid, q)))
            if rmsg(s) != frame(2, lvec(cid, q)):
                bad.append("reply %d %d" % (cid, q))
                break
            s.sendall(frame(0, lvec(cid, q)))
        s.close()
        out("ok", cid)

    def silent():
        s = connect()
        s.sendall(frame(1, lvec(99, 99))[:12])
        t = time.time()
        s.settimeout(40)
        try:
            r = s.recv(1)
        except OSError:
            r = b"?"
        out("silent", "dropped" if r == b"" else "not", round(time.time() - t, 1))
        s.close()

    ts = [threading.Thread(target=one, args=(c,)) for c in range(nc)]
    ts.append(threading.Thread(target=silent))
    for t in ts:
        t.start()
    for t in ts:
        t.join()
    for b in bad[:20]:
        out("bad", b)


def hello(port):
    s = socket.create_connection(("127.0.0.1", port))
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    s.sendall(b"\3\0")
    s.recv(1)
    return s


def bigecho(port, n, mb):
    s = hello(port)
    k = mb << 20
    # A period prime to every power of two: a piece lost, doubled or moved
    # where the server grows its buffer shows.
    text = (bytes(range(251)) * (k // 251 + 1))[:k]
    body = bytes([10, 0]) + struct.pack("<I", k) + text
    for _ in range(n):
        s.sendall(frame(1, body))
        m = rmsg(s)
        out("rep", -1 if m is None else len(m) if m[8:] == body else "differs")
    s.close()


def hdrs(port, n):
    for _ in range(n):
        s = hello(port)
        s.sendall(bytes([1, 1, 0, 0]) + struct.pack("<I", 0x7FFFFFFF) + bytes([10, 0]))
        s.shutdown(socket.SHUT_WR)
        while s.recv(4096):  # until the server drops it
            pass
        s.close()
    out("done")


def syms(port, n, mb):
    s = hello(port)
    for i in range(n):
        name = b"%06d" % i + b"s" * ((mb << 20) - 6)
        s.sendall(frame(1, bytes([0xF5]) + name + b"\0"))
        m = rmsg(s)
        out("rep", "eof" if m is None else m[:32].hex())
    s.close()


def sym(name):
    return bytes([0xF5]) + name + b"\0"


def run_slowstmt(port):
    """Four peers are mid-transfer when a long statement begins: d1 and d2
    have asked `big and read only the reply's header, u1 and u2 have sent
    the first 256 KB of a 4 MB request; d1 and u1 connected before the
    peer that sends `slow, d2 and u2 after it.  Once `slow is sent, the
    downloads read on and the uploads send the rest in 512 KB pieces
    30 ms apart.  Each prints its tag and the length of the reply it got
    whole, or "eof"; the peer that sent `slow prints "s" and its reply's
    length."""

    def conn():
        s = socket.socket()
        # Small buffers: the reply waits at the server, and the request's
        # rest cannot all be buffered while the statement runs.
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 65536)
        s.connect(("127.0.0.1", port))
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        s.sendall(b"\3\0")
        s.recv(1)
        return s

    d1, u1 = conn(), conn()
    sl = conn()
    d2, u2 = conn(), conn()
    head = {}
    for d in (d1, d2):
        d.sendall(frame(1, sym(b"big")))
        head[d] = rd(d, 8)
    n = 4 << 20
    req = frame(1, bytes([10, 0]) + struct.pack("<I", n) + b"u" * n)
    for u in (u1, u2):
        u.sendall(req[:256 << 10])
    time.sleep(0.2)  # the loop has begun both uploads
    sl.sendall(frame(1, sym(b"slow")))
    time.sleep(0.1)  # the statement runs

    def down(tag, d):
        h = head[d]
        b = h and rd(d, struct.unpack("<I", h[4:8])[0] - 8)
        out(tag, "eof" if b is None else len(h) + len(b))

    def up(tag, u):
        try:
            for i in range(256 << 10, len(req), 512 << 10):
                u.sendall(req[i:i + (512 << 10)])
                time.sleep(0.03)
            m = rmsg(u)
        except OSError:
            m = None
        out(tag, "eof" if m is None else len(m))

    def slow():
        m = rmsg(sl)
        out("s", "eof" if m is None else len(m))

    ts = [threading.Thread(target=down, args=("d1", d1)), threading.Thread(target=down, args=("d2", d2)),
          threading.Thread(target=up, args=("u1", u1)), threading.Thread(target=up, args=("u2", u2)),
          threading.Thread(target=slow)]
    for t in ts:
        t.start()
    for t in ts:
        t.join()
    for s in (d1, d2, u1, u2, sl):
        s.close()


def bighdr(port, lens):
    ss = []
    for a in lens:
        n, _, mb = a.partition(":")
        s = hello(port)
        try:
            s.sendall(bytes([1, 1, 0, 0]) + struct.pack("<I", int(n, 16)) + bytes(int(mb or 0) << 20))
        except OSError:  # dropped midway
            pass
        ss.append(s)
    out("sent")
    for s in ss:
        try:
            while s.recv(4096):
                pass
        except OSError:
            pass
        s.close()
    out("dropped", len(ss))


ZU = 1 << 30


def zsteps(steps):
    """A compressed body from a list of steps: an int k for a copy of
    2 + k bytes (index byte 0: every pair of the zero output hashes to 0),
    None for a literal 0 byte; flag bytes every eight steps."""
    out_ = bytearray()
    for i in range(0, len(steps), 8):
        grp = steps[i:i + 8]
        out_.append(sum(1 << j for j, st in enumerate(grp) if st is not None))
        for st in grp:
            out_ += b"\0" if st is None else bytes([0, st])
    return bytes(out_)


def zfill():
    # Two literals, then copies of 257 bytes to the end, the last shorter.
    head = zsteps([None, None] + [255] * 6)
    rem = ZU - 10 - 6 * 257
    nb, r = divmod(rem, 8 * 257)
    tail = []
    while r:
        c = 1 if r == 1 else min(r, 257) - (r == 258)  # never leave one byte to copy
        tail.append(None if c == 1 else c - 2)
        r -= c
    return head + (b"\xff" + b"\0\xff" * 8) * nb + zsteps(tail)


def zshort():
    n = (ZU - 8 + 128) // 129 + 8  # the shortest body the bound lets claim ZU
    return (b"\0" + b"\0" * 8) * (n // 9)


def zclaim(port, kinds):
    s = hello(port)
    for k in kinds:
        body = zfill() if k == "fill" else zshort()
        m = bytes([1, 1, 1, 0]) + struct.pack("<II", 12 + len(body), ZU) + body
        try:
            s.sendall(m)
            r = rmsg(s)
        except OSError:
            r = None
        if r is None:
            out("eof")
            break
        out("rep", r[9:-1].decode() if r[8] == 0x80 else "ok")
    s.close()


def zpattern(prefix, fill, u):
    """A compressed body that expands to u bytes (the header's 8 among
    them): the prefix's bytes and the two of fill (or three, for an even
    rest) as literals, then copies of the fill's pattern to the end.  A
    copy reads from the latest pair of the bucket of the fill's XOR; even
    lengths keep its phase.  Flag bytes every eight steps."""
    lits = prefix + fill
    if (u - len(lits)) % 2:
        lits += fill[:1]  # the copies then go on from the pair (fill[1], fill[0])
    rem = u - 8 - len(lits)
    x = fill[0] ^ fill[1]
    # steps: (0, byte) a literal, (1, k) a copy of 2 + k bytes; the copies
    # that fill the literals' last group of eight, then whole groups, then
    # the rest
    steps = [(0, b) for b in lits]
    while len(steps) % 8 and rem:
        c = min(rem, 256)
        steps.append((1, c - 2))
        rem -= c
    nb, r = divmod(rem, 8 * 256)
    tail = []
    while r:
        c = min(r, 256)
        tail.append((1, c - 2))
        r -= c

    def emit(st):
        o = bytearray()
        for i in range(0, len(st), 8):
            grp = st[i:i + 8]
            o.append(sum(1 << j for j, (cp, _) in enumerate(grp) if cp))
            for cp, v in grp:
                o += bytes([x, v]) if cp else bytes([v])
        return o
    return bytes(emit(steps) + (b"\xff" + bytes([x, 254]) * 8) * nb + emit(tail))


def claims(port, mb, specs):
    s = hello(port)
    u = mb << 20
    for sp in specs:
        pre, _, fill = sp.partition(":")
        body = zpattern(bytes.fromhex(pre), bytes.fromhex(fill), u)
        m = bytes([1, 1, 1, 0]) + struct.pack("<II", 12 + len(body), u) + body
        for again in (True, False):
            try:
                s.sendall(m)
                r = rmsg(s)
            except OSError:
                r = None
            if r is not None or not again:
                break
            out("eof")
            s.close()
            s = hello(port)
        out("rep", "eof" if r is None else r[9:-1].decode() if r[8] == 0x80 else "ok")
    s.close()


def many(port, n, ms):
    ss = []
    for _ in range(n):
        s = socket.socket()
        s.setblocking(False)
        s.connect_ex(("127.0.0.1", port))
        ss.append(s)
    time.sleep(0.2)  # the connections the server's queue takes are made
    for s in ss:  # connected or still in the backlog: the handshake waits there
        try:
            s.send(b"\3\0")
        except OSError:
            pass
    out("open")
    time.sleep(ms / 1000)
    for s in ss:
        s.close()
    out("closed")


def run_hostile(port, bnd, nreq):
    """Beside 16 clients of nreq synchronous requests each (timed: "lat"
    prints the slowest reply in ms), four kinds of slow peer: one trickles
    its handshake a byte a second, one a message body, one asks for a 10 MB
    reply and never reads it, and 100 connect and send nothing.  Each slow
    peer reports when the server dropped it, in seconds from its first
    byte (or its connect); a trickling one also whether it was dropped
    before it had sent all its bytes."""
    bnd = bnd / 1000.0
    bad = []
    lat = [0.0]
    lk = threading.Lock()

    def gone(s, t0, limit):
        # until the server ends the connection: the time since t0
        s.settimeout(limit)
        try:
            while s.recv(65536):
                pass
        except OSError:
            return -1
        return round(time.time() - t0, 1)

    def trickle(data, tag):
        # The server's deadline runs from the connection: the clock starts
        # before it, as a thread that waits its turn after connecting (a
        # busy machine, the other peers' threads) would read it late.
        t0 = time.time()
        s = socket.create_connection(("127.0.0.1", port))
        gone = "whole"
        for b in data:
            try:
                s.send(bytes([b]))
            except OSError:
                gone = "dropped"
                break
            r = None
            s.settimeout(1)
            try:
                r = s.recv(1 << 20)
            except socket.timeout:
                pass
            except OSError:
                r = b""
            if r == b"":
                gone = "dropped"
                break
            if r and r != b"\3":
                bad.append(tag + " got " + r[:8].hex())
        out(tag, round(time.time() - t0, 1), gone)
        s.close()

    def slowmsg():
        s = hello(port)
        m = frame(1, lvec(*range(50)))
        t0 = time.time()
        gone = "whole"
        for b in m:
            try:
                s.send(bytes([b]))
            except OSError:
                gone = "dropped"
                break
            s.settimeout(1)
            try:
                if s.recv(1 << 20) == b"":
                    gone = "dropped"
                    break
            except socket.timeout:
                pass
            except OSError:
                gone = "dropped"
                break
        out("msgdrop", round(time.time() - t0, 1), gone)
        s.close()

    def unread():
        s = hello(port)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
        n = 10 << 20
        s.sendall(frame(1, bytes([10, 0]) + struct.pack("<I", n) + b"r" * n))
        t0 = time.time()
        time.sleep(3 * bnd)
        got = 0
        s.settimeout(5)
        try:
            while True:
                b = s.recv(1 << 20)
                if not b:
                    break
                got += len(b)
        except OSError:
            pass
        out("unread", "dropped" if got < n + 14 else "whole")
        s.close()

    def silent(k):
        ss = [socket.create_connection(("127.0.0.1", port)) for _ in range(k)]
        t0 = time.time()
        ts = [gone(s, t0, 4 * bnd + 5) for s in ss]
        out("silent", len([t for t in ts if t >= 0]), max(ts))
        for s in ss:
            s.close()

    def busy(cid):
        s = hello(port)
        worst = 0.0
        for q in range(nreq):
            t = time.time()
            s.sendall(frame(1, lvec(cid, q)))
            if rmsg(s) != frame(2, lvec(cid, q)):
                bad.append("reply %d %d" % (cid, q))
                break
            worst = max(worst, time.time() - t)
        s.close()
        with lk:
            lat[0] = max(lat[0], worst)
        out("ok", cid)

    ts = [threading.Thread(target=trickle, args=(b"user:pw\3\0", "hsdrop")),
          threading.Thread(target=slowmsg), threading.Thread(target=unread),
          threading.Thread(target=silent, args=(100,))]
    for t in ts:
        t.start()
    time.sleep(0.3)  # the slow peers are in place before the busy ones start
    bs = [threading.Thread(target=busy, args=(c,)) for c in range(16)]
    for t in bs:
        t.start()
    for t in bs + ts:
        t.join()
    out("lat", round(lat[0] * 1000, 1))
    for b in bad[:20]:
        out("bad", b)


if __name__ == "__main__":
    a = sys.argv[1:]
    if a[0] == "serve":
        serve(a[1], a[2] if len(a) > 2 else "")
    elif a[0] == "client":
        client(int(a[1]), a[2:])
    elif a[0] == "load":
        run_load(int(a[1]), int(a[2]), int(a[3]))
    elif a[0] == "bigecho":
        bigecho(int(a[1]), int(a[2]), int(a[3]))
    elif a[0] == "hdrs":
        hdrs(int(a[1]), int(a[2]))
    elif a[0] == "hostile":
        run_hostile(int(a[1]), int(a[2]), int(a[3]))
    elif a[0] == "syms":
        syms(int(a[1]), int(a[2]), int(a[3]))
    elif a[0] == "slowstmt":
        run_slowstmt(int(a[1]))
    elif a[0] == "bighdr":
        bighdr(int(a[1]), a[2:])
    elif a[0] == "many":
        many(int(a[1]), int(a[2]), int(a[3]))
    elif a[0] == "zclaim":
        zclaim(int(a[1]), a[2:])
    elif a[0] == "claims":
        claims(int(a[1]), int(a[2]), a[3:])
    sys.stdout.flush()
    os._exit(0)
