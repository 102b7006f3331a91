/*
 * Loads the driver image from its file into the hosted kernel and sends it requests through one
 * open handle, comparing each answer with the lines the image wrote to the kernel log.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nthost/host.h"
#include "os_driver.h"
#include "owimage_ioctl.h"

namespace {

std::vector<std::string> image_lines() { return owtest::kernel_lines("owimage"); }

class Image : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(kh_init(), STATUS_SUCCESS);
        ASSERT_EQ(kh_load_driver_file("owimage", OWIMAGE32_SYS), STATUS_SUCCESS);
        ASSERT_EQ(kh_create("owimage0", &f), STATUS_SUCCESS);
    }
    void TearDown() override {
        // TearDown runs even when an assertion in SetUp failed, and f is then still null.
        if (f) kh_close(f);
        kh_shutdown();
    }
    NTSTATUS call(ULONG code, int32_t &out) { return kh_ioctl(f, code, nullptr, 0, &out, 4, nullptr, nullptr); }
    kh_file *f = nullptr;
};

}  // namespace

// The image has its own copy of the layer: its lines carry its own
// service name, and its global new takes from the pool.
TEST_F(Image, OwnLayerPoolAndPureCall) {
    int32_t out = -1;
    ASSERT_EQ(call(kImageLog, out), STATUS_SUCCESS);
    EXPECT_EQ(image_lines(), std::vector<std::string>{"image line"});
    ASSERT_EQ(call(kImageAllocate, out), STATUS_SUCCESS);
    EXPECT_EQ(out, 1);
    // With the pool failing, the image's nothrow new yields null, so the request itself still
    // succeeds and answers 0.
    kh_fail_pool(1);
    ASSERT_EQ(call(kImageAllocate, out), STATUS_SUCCESS);
    EXPECT_EQ(out, 0);
    kh_fail_pool(0);

    EXPECT_EQ(static_cast<uint32_t>(call(kImagePureCall, out)), 0xC0000183u);
    EXPECT_EQ(image_lines().back(), "OHNO:  Pure virtual function called!");
}
