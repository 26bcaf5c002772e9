/*
 * Checks that a keyed instance is built once per key, by counting constructions, and that the
 * unkeyed singleton keeps its state between calls.
 */
#include "util/singleton.h"

#include <gtest/gtest.h>

#include <map>

namespace {

enum class Key : int { zero = 0, a = 1, b = 2 };

std::map<int, int>& constructions() {
    static std::map<int, int> counts;
    return counts;
}

struct Keyed : _Util::TKeyInstance<Key, Keyed, 0> {
    // Counts each construction under its key, so building a second object for the same key would
    // raise the count to 2.
    explicit Keyed(Key k) : key(k) { ++constructions()[static_cast<int>(k)]; }
    Key key;
};

struct Single : _Util::TSingletone<Single> {
    int value = 0;
};

TEST(Singletons, KeyInstanceIsBuiltOncePerKeyAndShared) {
    Keyed& a1 = Keyed::instance(Key::a);
    Keyed& b = Keyed::instance(Key::b);
    Keyed& a2 = Keyed::instance(Key::a);
    EXPECT_EQ(&a1, &a2);
    EXPECT_NE(&a1, &b);
    EXPECT_EQ(a1.key, Key::a);
    EXPECT_EQ(b.key, Key::b);
    EXPECT_EQ(constructions()[1], 1);
    EXPECT_EQ(constructions()[2], 1);
}

TEST(Singletons, SingletoneIsOneObject) {
    Single::instance().value = 7;
    EXPECT_EQ(Single::instance().value, 7);
    EXPECT_EQ(&Single::instance(), &Single::instance());
}

}  // namespace
