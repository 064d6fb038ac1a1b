#pragma once
// Element operations shared by the array arithmetic and the matrix
// operations. On int they are computed in uint32_t, whose wrap is defined,
// and converted back (modulo 2^32).

#include <cstdint>
#include <type_traits>

namespace modellib::detail {

template <class T>
T plus(T a, T b) {
    if constexpr (std::is_same_v<T, int>)
        return static_cast<int>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
    else
        return a + b;
}
template <class T>
T minus(T a, T b) {
    if constexpr (std::is_same_v<T, int>)
        return static_cast<int>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
    else
        return a - b;
}
template <class T>
T times(T a, T b) {
    if constexpr (std::is_same_v<T, int>)
        return static_cast<int>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
    else
        return a * b;
}

}  // namespace modellib::detail
