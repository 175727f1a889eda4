#pragma once

/** a == b for floating-point values, on purpose: the checks that use it want the very
    value (bit for bit, up to the sign of zero), not a close one. */
template <typename Float>
constexpr bool exactlyEqual (Float a, Float b) noexcept
{
   #if defined (__GNUC__)
    #pragma GCC diagnostic push
    #pragma GCC diagnostic ignored "-Wfloat-equal"
   #endif
    return a == b;
   #if defined (__GNUC__)
    #pragma GCC diagnostic pop
   #endif
}
