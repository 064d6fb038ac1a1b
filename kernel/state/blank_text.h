#pragma once
// Fixed-length texts of the DSblock records.

namespace kernel {

// A fixed-length text that starts out blank, as the numerical core keeps texts.
template <int N>
struct BlankText {
    char c[N];
    constexpr BlankText() {
        for (char& ch : c) ch = ' ';
    }
    static constexpr int size() { return N; }
};

}  // namespace kernel
