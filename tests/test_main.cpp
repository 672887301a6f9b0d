#include "rustdesk/id.h"

#include <gtest/gtest.h>

// The launcher's own start-up step compiles the ID pattern before anything runs; so do the tests.
int main(int argc, char** argv) {
    kalmera::compileIdPattern();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
