/*
 * Exercises a pool that lends a fixed number of equal float arrays through get and takes them back
 * through release or release_if_not. The caller supplies the mutex, and the tests hold it around
 * get. The cases go from an exhausted pool, to arrays it never lent, to a resize while one array
 * is out.
 */
#include "Dsp/AudioBufPool.h"
#include "Base/Error.h"
#include "Platform/Max/ext_console.h"

#include <gtest/gtest.h>

#include <set>

using host_console::Capture;
using host_console::LineKind;

namespace {

TEST(AudioBufPoolTest, HandsOutDistinctBuffersAndRunsDryWithoutGrowing) {
    std::recursive_mutex lock;
    AudioBufPool pool(lock, 3, 16);
    std::lock_guard<std::recursive_mutex> hold(lock);
    std::set<float*> seen;
    for (int i = 0; i < 3; ++i) {
        float* b = pool.get(16);
        ASSERT_NE(b, nullptr);
        b[15] = 1.0f; // the whole size is writable
        seen.insert(b);
    }
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_EQ(pool.get(16), nullptr);
    EXPECT_EQ(pool.in_use_count(), 3u);
    // The set orders by address, so this is not necessarily the last array handed out.
    float* back = *seen.begin();
    pool.release(back);
    EXPECT_EQ(pool.get(16), back); // the most recently returned comes first
    EXPECT_EQ(pool.get(32), nullptr);
}

TEST(AudioBufPoolTest, UnknownArraysAreReportedOrIgnoredAndChangeNothing) {
    std::recursive_mutex lock;
    AudioBufPool pool(lock, 2, 8);
    float stray[8];
    // The counter is global, so errors left by earlier tests must be cleared first.
    reset_global_error_counter();
    {
        Capture capture;
        pool.release(stray);
        pool.release(nullptr);
        EXPECT_FALSE(pool.release_if_not(stray));
        auto errors = capture.texts(LineKind::error);
        ASSERT_FALSE(errors.empty());
        EXPECT_NE(errors[0].find("AudioBufPool: unknown audio buffer (a)"), std::string::npos);
    }
    EXPECT_GE(get_global_error_counter(), 1);
    EXPECT_EQ(pool.free_count(), 2u);
    EXPECT_EQ(pool.in_use_count(), 0u);
}

TEST(AudioBufPoolTest, ResizeReplacesFreeBuffersAndRetiresOnesInUseWhenReturned) {
    std::recursive_mutex lock;
    AudioBufPool pool(lock, 2, 8);
    float* old;
    {
        std::lock_guard<std::recursive_mutex> hold(lock);
        old = pool.get(8);
    }
    pool.resize(3, 64);
    EXPECT_EQ(pool.free_count(), 3u);
    EXPECT_TRUE(pool.release_if_not(old));
    // The small buffer never comes back into service.
    EXPECT_EQ(pool.free_count(), 3u);
    std::lock_guard<std::recursive_mutex> hold(lock);
    // Draining all three would bring the old array out if it had been kept, and its 8 floats could
    // not take the write to index 63.
    for (int i = 0; i < 3; ++i) {
        float* b = pool.get(64);
        ASSERT_NE(b, nullptr);
        EXPECT_NE(b, old);
        b[63] = 0.0f;
    }
}

} // namespace
