# The anchor of orderbook.k: the same mix of 40% adds, 40% cancels and
# 20% fills on a Python dict of dicts keyed by id, microseconds per
# order, best of three rounds, at 16,000, 256,000 and 2,000,000 orders.
import random
import time

for n, m in ((16000, 20000), (256000, 5000), (2000000, 500)):
    best = 1e9
    for _ in range(3):
        book = {i: {"px": 100.0 + 0.01 * random.randrange(1000), "qty": random.randrange(100)} for i in range(n)}
        p = random.sample(range(n), n)
        h = n // 2
        a, c, f = n, 0, 0
        t = time.process_time()
        for _ in range(m // 5):
            book[a] = {"px": 100.5, "qty": 10}
            a += 1
            del book[p[c]]
            c += 1
            book[a] = {"px": 100.5, "qty": 10}
            a += 1
            del book[p[c]]
            c += 1
            book[p[h + f]]["qty"] -= 1
            f += 1
        best = min(best, time.process_time() - t)
    print(n, "orders: python dict of dicts", round(best / m * 1e6, 3), "us an order")
