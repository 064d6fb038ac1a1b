#!/usr/bin/python3
"""Reads a result file of talsker (default dsres.mat), prints every variable
as a time series and, where matplotlib is installed, plots y and F over time:

    read_result.py [dsres.mat [plot.png]]
"""
import sys

import numpy as np
import scipy.io

result = sys.argv[1] if len(sys.argv) > 1 else 'dsres.mat'
picture = sys.argv[2] if len(sys.argv) > 2 else 'beam.png'

# --- reading: each variable as (time, values), whichever matrix holds it
r = scipy.io.loadmat(result)
names = [''.join(c).rstrip() for c in zip(*r['name'])]   # text matrices are transposed
info = r['dataInfo']

def series(name):
    j = names.index(name)
    matrix, row = info[0][j], info[1][j]       # data_1 or data_2; negative row: negated alias
    if matrix == 0:                            # the time itself
        matrix, row = 2, 1
    data = r['data_%d' % matrix]
    return data[0], np.sign(row) * data[abs(row) - 1]   # row 1 of either matrix is the time
# ---

for name in names:
    t, v = series(name)
    print('%-8s at t = %s: %s' % (name, ' '.join('%g' % x for x in t), ' '.join('%.9g' % x for x in v)))

try:
    import matplotlib
    matplotlib.use('Agg')
    import matplotlib.pyplot as plt
except ImportError:
    print('matplotlib is not installed: no plot (apt-get install python3-matplotlib)')
    sys.exit(0)

fig, (top, bottom) = plt.subplots(2, 1, sharex=True, figsize=(6, 4))
for axes, name, unit in ((top, 'y', 'tip deflection y'), (bottom, 'F', 'force F')):
    t, v = series(name)
    axes.plot(t, v, marker='o')
    axes.set_ylabel(unit)
    axes.grid(True)
bottom.set_xlabel('time')
fig.tight_layout()
fig.savefig(picture, dpi=80)
print('plot:', picture)
