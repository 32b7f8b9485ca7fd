// Included before every source of the WebAssembly build: emscripten's libc++ 13
// has <bit> without std::bit_cast, which the compiler's builtin provides.
#ifndef OMBREL_WEB_BIT_CAST_H
#define OMBREL_WEB_BIT_CAST_H

#ifdef __cplusplus
#include <bit>
#include <version>

#ifndef __cpp_lib_bit_cast
namespace std {
template <class to_type, class from_type>
constexpr to_type bit_cast(const from_type &from) noexcept {
    static_assert(sizeof(to_type) == sizeof(from_type));
    return __builtin_bit_cast(to_type, from);
}
}  // namespace std
#endif
#endif

#endif
