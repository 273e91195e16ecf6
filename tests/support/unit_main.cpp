// The unit tests' main: every test starts on a PC just powered on, so that
// none depends on what the tests before it left behind, in whatever order
// they run (--gtest_shuffle).
#include <gtest/gtest.h>

#include "platform/internal.h"

namespace {

class poweronlistener final : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override { dos::detail::poweron(); }
};

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new poweronlistener);
    return RUN_ALL_TESTS();
}
