#pragma once

// Bounds for the tests' waits. A wait on something that will come is bounded
// only to tell a hang from a slow run: the bound holds for instrumented code
// on a machine whose every core is shared several ways, so a row that reaches
// it has hung. How soon something came is never what a row shows.

#include <QTest>

// How many times longer instrumented code takes (cmake/Tavrinel.cmake, which
// grows each test's own limit alike).
#ifndef TAV_TEST_SLOWDOWN
#error "TAV_TEST_SLOWDOWN comes from tav_test or tav_test_support"
#endif
inline constexpr int kSlowdown = TAV_TEST_SLOWDOWN;

// A bound that holds `plainMs` for plain code on a busy machine.
constexpr int hangLimitMs(int plainMs)
{
    return plainMs * kSlowdown;
}

// For anything that takes a moment: an answer over loopback, a window
// shown, a signal across threads.
inline constexpr int kHangLimitMs = hangLimitMs(30000);

// Qt's own bound for these is 5 s, which instrumented code on a busy machine
// can take for a single TLS handshake.
#undef QTRY_VERIFY
#define QTRY_VERIFY(expr) QTRY_VERIFY_WITH_TIMEOUT(expr, kHangLimitMs)
#undef QTRY_VERIFY2
#define QTRY_VERIFY2(expr, messageExpression) QTRY_VERIFY2_WITH_TIMEOUT(expr, messageExpression, kHangLimitMs)
#undef QTRY_COMPARE
#define QTRY_COMPARE(expr, expected) QTRY_COMPARE_WITH_TIMEOUT(expr, expected, kHangLimitMs)
