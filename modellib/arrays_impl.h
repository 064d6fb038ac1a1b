#pragma once
// Internal helpers of the array modules: the assertion that unwinds, element
// counts in 64 bits, and the texts that differ between element families.

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <type_traits>

#include "kernel/dsblock/model_errors.h"

namespace modellib::detail {

// Reports "message" with the failed condition and unwinds the model call.
[[noreturn]] inline void raiseAssertion(const char* condition, const char* message) {
    kernel::assertModel(0, condition, message);
    throw kernel::ModelError(1);  // not reached: the assertion unwinds
}

inline void check(bool condition, const char* conditionText, const char* message) {
    if (!condition) raiseAssertion(conditionText, message);
}

// Ends an argument list started by va_start, also when the call unwinds.
class ListEnd {
public:
    explicit ListEnd(va_list& list) : list_(list) {}
    ~ListEnd() { va_end(list_); }
    ListEnd(const ListEnd&) = delete;
    ListEnd& operator=(const ListEnd&) = delete;

private:
    va_list& list_;
};

// Product of the first n sizes in 64 bits (1 for n <= 0). A negative size, or
// a product above INT_MAX, gives -1: such an array cannot be allocated, and a
// pool refuses a count of -1 as it refuses one that does not fit.
inline std::int64_t allocationCount(int n, const int* sizes) {
    bool empty = false;
    for (int k = 0; k < n; ++k) {
        if (sizes[k] < 0) return -1;
        if (sizes[k] == 0) empty = true;
    }
    if (empty) return 0;
    std::int64_t count = 1;
    for (int k = 0; k < n; ++k) {
        count *= sizes[k];
        if (count > INT_MAX) return -1;
    }
    return count;
}

// Texts that name the family of the elements.
struct FamilyTexts {
    const char* matchingAB;         // "<F>MatchingSizes(a,b)"
    const char* matchingResA;       // "<F>MatchingSizes(res,a)"
    const char* matchingFirstNext;  // "<F>MatchingSizes(first,next)"
    const char* oneElement;         // "<F>NrElements(a)==1"
    const char* sameCount;          // "<F>NrElements(a)==<F>NrElements(res)"
};

template <class T>
constexpr FamilyTexts familyTexts() {
    if constexpr (std::is_same_v<T, double>) {
        return {"RealMatchingSizes(a,b)", "RealMatchingSizes(res,a)",
                "RealMatchingSizes(first,next)", "RealNrElements(a)==1",
                "RealNrElements(a)==RealNrElements(res)"};
    } else if constexpr (std::is_same_v<T, int>) {
        return {"IntegerMatchingSizes(a,b)", "IntegerMatchingSizes(res,a)",
                "IntegerMatchingSizes(first,next)", "IntegerNrElements(a)==1",
                "IntegerNrElements(a)==IntegerNrElements(res)"};
    } else {
        static_assert(std::is_same_v<T, const char*>);  // String
        return {"StringMatchingSizes(a,b)", "StringMatchingSizes(res,a)",
                "StringMatchingSizes(first,next)", "StringNrElements(a)==1",
                "StringNrElements(a)==StringNrElements(res)"};
    }
}

// Truncation toward zero defined for every double: saturation at the int
// limits, NaN to 0.
inline int truncToInt(double x) {
    if (x != x) return 0;
    if (x >= 2147483647.0) return INT_MAX;
    if (x <= -2147483648.0) return INT_MIN;
    return static_cast<int>(x);
}

}  // namespace modellib::detail
