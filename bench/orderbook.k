/ The order-book mix: 40% adds, 40% cancels, 20% fills, one order a
/ statement at the top level, on a book O of n live orders keyed by id
/ (an add a new id, a cancel a live one, a fill a live one never
/ cancelled).  Microseconds per order at 16,000, 256,000 and 2,000,000
/ live orders, the best of three rounds; orderbook_py.py runs the same
/ mix on a Python dict of dicts.
init:{[n] O::([id:!n]px:100.0+0.01*n?1000;qty:n?100);P::(-n)?n;H::_n%2;A::n;C::0;F::0;do[8;{O x}'P H+!8]}
R:()
n:16000;M:4000;B:0w;do[3;init n;t:`t 0;do[M;O,:([id:,A]px:,100.5;qty:,10);A+:1;O:O _ P C;C+:1;O,:([id:,A]px:,100.5;qty:,10);A+:1;O:O _ P C;C+:1;O[P H+F;`qty]-:1;F+:1];B:B&((`t 0)-t)%5*M];R,:B
n:256000;M:1000;B:0w;do[3;init n;t:`t 0;do[M;O,:([id:,A]px:,100.5;qty:,10);A+:1;O:O _ P C;C+:1;O,:([id:,A]px:,100.5;qty:,10);A+:1;O:O _ P C;C+:1;O[P H+F;`qty]-:1;F+:1];B:B&((`t 0)-t)%5*M];R,:B
n:2000000;M:100;B:0w;do[3;init n;t:`t 0;do[M;O,:([id:,A]px:,100.5;qty:,10);A+:1;O:O _ P C;C+:1;O,:([id:,A]px:,100.5;qty:,10);A+:1;O:O _ P C;C+:1;O[P H+F;`qty]-:1;F+:1];B:B&((`t 0)-t)%5*M];R,:B
(16000 256000 2000000;R;#O)
