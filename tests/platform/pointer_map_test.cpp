/*
 * Drives the pointer-keyed hash map beside std::unordered_map with the same seeded sequence of
 * operations and compares size, membership and values afterwards. A second test pins the rule that
 * null is refused as a key but may be looked up.
 */
#include "Orvex/PointerMap.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <stdexcept>
#include <unordered_map>
#include <vector>

namespace {

// Keys are addresses inside one array (neighbours 8 bytes apart, as a
// container of hits gives them) and values are indices: the map must agree
// with std::unordered_map after every kind of change, through its growth.
TEST(PointerMap, AgreesWithAStandardMapThroughGrowthAndReplacement) {
  std::vector<double> storage(5000);
  std::mt19937 random(7);
  std::uniform_int_distribution<std::size_t> anyIndex(0, storage.size() - 1);
  // The expected count is just a hint: 6000 steps over 5000 addresses outgrow 0 and 10, so those
  // maps must rehash while filling.
  for (const std::size_t expected : {std::size_t(0), std::size_t(10), std::size_t(4000)}) {
    Orvex::PointerMap<std::size_t> map(expected);
    std::unordered_map<const void*, std::size_t> reference;
    for (int step = 0; step < 6000; ++step) {
      const void* key = &storage[anyIndex(random)];
      if (step % 3 == 0) {
        const bool added = map.insert(key);
        // insert() reports whether the key was new, so the reference is asked before it is
        // changed.
        EXPECT_EQ(added, reference.count(key) == 0) << "step " << step;
        // emplace leaves a present key alone: insert() must keep an old value and give a new key
        // 0.
        reference.emplace(key, 0);
      } else {
        map.set(key, std::size_t(step));
        reference[key] = std::size_t(step);
      }
    }
    ASSERT_EQ(map.size(), reference.size()) << "expected " << expected;
    for (std::size_t i = 0; i < storage.size(); ++i) {
      const auto it = reference.find(&storage[i]);
      const std::size_t* found = map.find(&storage[i]);
      ASSERT_EQ(found != nullptr, it != reference.end()) << "index " << i;
      if (found != nullptr) {
        EXPECT_EQ(*found, it->second) << "index " << i;
      }
      EXPECT_EQ(map.contains(&storage[i]), it != reference.end());
    }
  }
}

TEST(PointerMap, RefusesANullKeyAndFindsNothingForIt) {
  Orvex::PointerSet set;
  EXPECT_THROW(set.insert(nullptr), std::invalid_argument);
  EXPECT_THROW(set.set(nullptr, 1), std::invalid_argument);
  EXPECT_FALSE(set.contains(nullptr));
  // The refused calls must leave no trace in the count.
  EXPECT_EQ(set.size(), 0u);
  int x = 0;
  EXPECT_TRUE(set.insert(&x));
  EXPECT_FALSE(set.insert(&x));
  EXPECT_TRUE(set.contains(&x));
  EXPECT_EQ(set.size(), 1u);
}

}  // namespace
