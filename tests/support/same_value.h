/*
 * Wraps sameValue as a GoogleTest assertion result, so that EXPECT_TRUE on it prints both values
 * with their types when they differ.
 */
#pragma once

#include <support/value_compare.h>

#include <gtest/gtest.h>

namespace velorin::testing {

inline ::testing::AssertionResult SameValue(const QVariant &expected, const QVariant &actual)
{
    if (sameValue(expected, actual))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "expected " << qPrintable(describeValue(expected))
                                         << "\n     got " << qPrintable(describeValue(actual));
}

} // namespace velorin::testing
