// A list reader must not size its result by the input's element count before
// the elements pass: an array of a million wrong elements would otherwise ask
// for a million records at once. This binary watches every allocation.
#include <atomic>
#include <cstdlib>
#include <new>

#include <gtest/gtest.h>

#include "sample_records.h"

// The replacement operators below pair malloc with free, which the standard
// allows; GCC inlines them and mistakes that for a new/free mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {

std::atomic<bool> g_watching{false};
std::atomic<std::size_t> g_largest{0};

void note(std::size_t size) {
    if (!g_watching.load(std::memory_order_relaxed)) return;
    std::size_t seen = g_largest.load();
    while (size > seen && !g_largest.compare_exchange_weak(seen, size)) {
    }
}

}  // namespace

void* operator new(std::size_t size) {
    note(size);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace pyrrox::json::testing {
namespace {

TEST(ListGrowth, AnArrayOfWrongElementsIsRefusedWithoutSizingTheResultByIt) {
    constexpr std::size_t kCount = 200'000;
    Value zeros = Value::array();
    for (std::size_t i = 0; i < kCount; ++i) zeros.push_back(0);

    g_largest = 0;
    g_watching = true;
    auto list = kind::List<kind::Record<Sample>>::from_value(zeros);
    g_watching = false;

    ASSERT_FALSE(list);
    EXPECT_EQ(list.failure().to_error().message, "invalid type: integer `0`, expected struct Sample");
    EXPECT_LT(g_largest.load(), kCount * sizeof(Sample) / 100) << "largest allocation " << g_largest.load();
}

TEST(ListGrowth, GoodElementsAllArrive) {
    Value items = Value::array();
    for (int i = 0; i < 1000; ++i) items.push_back(Value{{"name", std::to_string(i)}});
    auto list = kind::List<kind::Record<Inner>>::from_value(items);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1000u);
    EXPECT_EQ(list->back().name, "999");
}

}  // namespace
}  // namespace pyrrox::json::testing
