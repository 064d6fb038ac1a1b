#pragma once
// 1-based views of the vectors and column-major matrices of the numerical
// core, so that code reads like its formulas: v(1)..v(n), a(i, j). Bounds are
// asserted in debug builds only; the views own nothing.

#include <cassert>
#include <cstdint>

namespace base {

template <class T>
class Vec1 {
public:
    Vec1(T* data, std::int64_t n) : data_(data), n_(n) {}
    T& operator()(std::int64_t i) const {
        assert(i >= 1 && i <= n_);
        return data_[i - 1];
    }
    T* data() const { return data_; }
    std::int64_t size() const { return n_; }
    // The address of element i, for a routine that takes the rest of the vector.
    T* at(std::int64_t i) const {
        assert(i >= 1 && i <= n_ + 1);
        return data_ + (i - 1);
    }

private:
    T* data_;
    std::int64_t n_;
};

template <class T>
class Mat1 {
public:
    Mat1(T* data, std::int64_t ld, std::int64_t cols) : data_(data), ld_(ld), cols_(cols) {}
    T& operator()(std::int64_t i, std::int64_t j) const {
        assert(i >= 1 && i <= ld_ && j >= 1 && j <= cols_);
        return data_[(i - 1) + (j - 1) * ld_];
    }
    // Column j as a plain pointer to its first element.
    T* col(std::int64_t j) const {
        assert(j >= 1 && j <= cols_);
        return data_ + (j - 1) * ld_;
    }
    std::int64_t ld() const { return ld_; }

private:
    T* data_;
    std::int64_t ld_;
    std::int64_t cols_;
};

}  // namespace base
