#ifndef FIFO_TESTS_CASE_NAME_H
#define FIFO_TESTS_CASE_NAME_H

#include <gtest/gtest.h>

#include <ostream>
#include <string>

// Names each case of a parameterised test after its table row's name field.
struct CaseName {
    template <typename Case> std::string operator()(const ::testing::TestParamInfo<Case> &row) const
    {
        return row.param.name;
    }
};

// Prints a table row as its name in test listings and failure messages.
#define FIFO_PRINT_ROW_AS_NAME(Row)                                                                \
    [[maybe_unused]] void PrintTo(const Row &row, std::ostream *out) { *out << row.name; }

#endif
