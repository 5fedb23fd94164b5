// Every filter test runs inside an initialised COM apartment.
#include <gtest/gtest.h>

#include <objbase.h>

namespace {

class ComEnvironment : public testing::Environment {
  public:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
    void TearDown() override { CoUninitialize(); }
};

const testing::Environment* const g_comEnvironment = testing::AddGlobalTestEnvironment(new ComEnvironment);

} // namespace
