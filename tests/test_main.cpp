// The tests script the mock service and read the doubles' records with Boost.JSON; this
// is its one compiled copy.
#include <boost/json/src.hpp>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
