#!/usr/bin/python3
"""Reads a result of the beam, prints every variable as a time series and,
where matplotlib is installed, plots y and F over time:

    read_result.py [RESULT [plot.png]]

RESULT is a result file of talsker (default dsres.mat) or the table our host
beam_host prints (a line of names, then one line of numbers per point).
"""
import sys

import numpy as np
import scipy.io

result = sys.argv[1] if len(sys.argv) > 1 else 'dsres.mat'
picture = sys.argv[2] if len(sys.argv) > 2 else 'beam.png'


def fail(text):
    sys.exit('read_result.py: ' + text)


# --- reading: each variable as (time, values), whichever matrix holds it
def read_trajectory(result):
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
    return names, series
# ---


def read_host_table(result):
    with open(result, encoding='utf-8') as f:
        names = f.readline().split()
    table = np.loadtxt(result, skiprows=1, ndmin=2)
    return names, lambda name: (table[:, 0], table[:, names.index(name)])


try:
    with open(result, 'rb') as f:
        host_table = f.read(5) == b'time '
except OSError as e:
    fail('cannot open %s: %s' % (result, e.strerror))
try:
    names, series = (read_host_table if host_table else read_trajectory)(result)
except (ValueError, KeyError, IndexError, scipy.io.matlab.MatReadError) as e:
    fail('%s is neither a result file of talsker nor a table of beam_host (%s)' % (result, e))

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
try:
    fig.savefig(picture, dpi=80)
except OSError as e:
    fail('cannot write %s: %s' % (picture, e.strerror))
print('plot:', picture)
