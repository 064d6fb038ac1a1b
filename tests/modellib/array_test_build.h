/*
 * Builds array descriptors from plain vectors and turns them back into vectors, so a test can
 * compare shapes and contents with ordinary equality. The shorthands for reals and integers end in
 * one template, which sizes the descriptor first and only then copies the values in storage order.
 * The fixture clears the pools on both sides of a test, inside the kernel state that its base sets
 * up.
 */
#pragma once
// Arrays built and read back for the array tests, and a fixture that starts
// every test with empty temporary pools.

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "modellib/array_construction.h"
#include "modellib/array_descriptors.h"
#include "modellib/array_pools.h"
#include "tests/support/kernel_fixture.h"

namespace arraytest {

template <class T>
modellib::ArrayDescriptor<T> make(std::vector<int> sizes, std::vector<T> values) {
    modellib::ArrayDescriptor<T> a;
    modellib::allocDims(&a, static_cast<int>(sizes.size()), sizes.data());
    EXPECT_EQ(static_cast<std::size_t>(modellib::nrElements(a)), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) a.data[i] = values[i];
    return a;
}
inline modellib::RealArray reals(std::vector<int> sizes, std::vector<double> values) {
    return make<double>(std::move(sizes), std::move(values));
}
inline modellib::IntegerArray ints(std::vector<int> sizes, std::vector<int> values) {
    return make<int>(std::move(sizes), std::move(values));
}
inline modellib::RealArray realVector(std::vector<double> values) {
    // The length is taken before the vector is moved from: function arguments are evaluated in no
    // fixed order, so calling size() beside the move could read 0.
    const int n = static_cast<int>(values.size());
    return reals({n}, std::move(values));
}
inline modellib::IntegerArray intVector(std::vector<int> values) {
    const int n = static_cast<int>(values.size());
    return ints({n}, std::move(values));
}

template <class T>
std::vector<int> sizesOf(const modellib::ArrayDescriptor<T>& a) {
    // A rank of zero or below gives an empty list instead of a reversed range.
    return std::vector<int>(a.dims, a.dims + (a.ndims > 0 ? a.ndims : 0));
}
template <class T>
std::vector<T> valuesOf(const modellib::ArrayDescriptor<T>& a) {
    const int n = modellib::nrElements(a);
    return std::vector<T>(a.data, a.data + (n > 0 ? n : 0));
}

class ArrayTest : public testsupport::FreshKernelState {
protected:
    void SetUp() override {
        FreshKernelState::SetUp();
        modellib::resetTemporaryPools();
    }
    void TearDown() override {
        modellib::resetTemporaryPools();
        FreshKernelState::TearDown();
    }
};

}  // namespace arraytest
