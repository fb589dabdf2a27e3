/ One key found per statement of a loop in a lambda, keys present, at
/ 16,000 and 256,000 keys: K1 keyed by a symbol, K2 by a symbol and a
/ long, KS by a string; updates of a cell and reads of one.  Each figure
/ is the best of five rounds, in microseconds per statement; the last
/ line is each form's growth, 256,000 keys over 16,000.
m:200000
g:{[n;m]
 K1::([s:`$"k",'$!n]q:n#0);K2::([s:`$"k",'$!n;a:!n]q:n#0);KS::([s:"k",'$!n]q:n#0)
 ix:m?n;sy:`$"k",'$ix;st:"k",'$ix
 r:();
 t:`t 0;i:0;do[m;K1[sy i;`q]+:1;i+:1];r,:(`t 0)-t
 t:`t 0;i:0;do[m;K2[(sy i;ix i);`q]+:1;i+:1];r,:(`t 0)-t
 t:`t 0;i:0;do[m;KS[st i;`q]+:1;i+:1];r,:(`t 0)-t
 t:`t 0;i:0;do[m;x:K1[sy i]`q;i+:1];r,:(`t 0)-t
 t:`t 0;i:0;do[m;x:K2[(sy i;ix i)]`q;i+:1];r,:(`t 0)-t
 t:`t 0;i:0;do[m;x:KS[st i]`q;i+:1];r,:(`t 0)-t
 r%m}
a:g[16000;m];b:g[256000;m]
do[4;a:a&g[16000;m];b:b&g[256000;m]]
`K1upd`K2upd`KSupd`K1read`K2read`KSread
a
b
b%a
