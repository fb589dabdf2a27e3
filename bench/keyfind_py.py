# The anchor of keyfind.k: d[k] += 1 on a Python dict of string keys, the
# same number of keys and random updates, best of five rounds.
import random
import time

for n in (16000, 256000):
    keys = ["k%d" % i for i in range(n)]
    d = {k: 0 for k in keys}
    m = 200000
    ks = [keys[random.randrange(n)] for _ in range(m)]
    best = 1e9
    for _ in range(5):
        t = time.process_time()
        for k in ks:
            d[k] += 1
        best = min(best, time.process_time() - t)
    print(n, "keys: python dict d[k]+=1", round(best / m * 1e6, 3), "us")
