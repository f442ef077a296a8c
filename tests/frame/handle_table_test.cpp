#include "frame/handle_table.h"

#include <cstdint>

#include <gtest/gtest.h>

namespace {

struct Entry {
    int16_t fd = 0;
    uint8_t state = 0;
    char payload[29] = {};
    bool in_use() const { return state != 0; }
};

using Table = vexa::HandleTable<Entry>;

TEST(HandleTable, HandsOutTheFirstFreeEntryInTableOrder) {
    Table table(390);
    Entry *first = table.take_free();
    ASSERT_EQ(first, &table.entries()[0]);
    first->state = 1;
    EXPECT_EQ(table.take_free(), &table.entries()[1]);
    table.entries()[1].state = 1;
    table.release(first);
    EXPECT_EQ(table.take_free(), &table.entries()[0]);
}

TEST(HandleTable, IsFullAfterTenEntries) {
    Table table(390);
    for (int i = 0; i < 10; ++i) {
        Entry *e = table.take_free();
        ASSERT_NE(e, nullptr) << i;
        e->state = 1;
    }
    EXPECT_EQ(table.take_free(), nullptr);
}

TEST(HandleTable, AcceptsOnlyTheStartOfAnEntryInUse) {
    Table table(390);
    Entry *e = table.take_free();
    e->state = 3;
    Entry foreign{};
    foreign.state = 1;
    const auto *bytes = reinterpret_cast<const char *>(e);
    struct Case {
        const char *what;
        const void *handle;
        bool accepted;
    } cases[] = {
        {"the entry in use", e, true},
        {"null", nullptr, false},
        {"an entry elsewhere", &foreign, false},
        {"inside the entry", bytes + 1, false},
        {"a free entry", &table.entries()[1], false},
        {"just past the table", table.entries().data() + 10, false},
        {"just before the table",
         reinterpret_cast<const void *>(reinterpret_cast<std::uintptr_t>(e) - sizeof(Entry)), false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(table.check(c.handle) != nullptr, c.accepted) << c.what;
        // The handle check of the operations: the same verdict, and a refusal
        // leaves the table's detail; an accepted handle leaves the detail alone.
        _vexaerr = 7;
        EXPECT_EQ(table.validate(c.handle) != nullptr, c.accepted) << c.what;
        EXPECT_EQ(_vexaerr, c.accepted ? 7 : 390) << c.what;
    }
    table.release(e);
    EXPECT_EQ(table.check(e), nullptr) << "a released entry";
}

// Entries of sizes with odd factors (the index entry's among them): every
// byte address from an entry's length before the table to an entry's length
// after it is accepted exactly when it is the start of an entry in use.
template <std::size_t Size>
struct Sized {
    uint8_t state = 0;
    char payload[Size - 1] = {};
    bool in_use() const { return state != 0; }
};

template <typename E>
void sweep_every_address() {
    static vexa::HandleTable<E> table(391);
    for (E &e : table.entries()) e.state = 1;
    table.entries()[3].state = 0;
    const auto first = reinterpret_cast<std::uintptr_t>(table.entries().data());
    const std::uintptr_t size = sizeof(E) * table.entries().size();
    int accepted = 0;
    for (std::uintptr_t at = first - sizeof(E); at < first + size + sizeof(E); ++at) {
        const bool start = at >= first && at < first + size && (at - first) % sizeof(E) == 0;
        const bool in_use = start && (at - first) / sizeof(E) != 3;
        const E *got = table.check(reinterpret_cast<const void *>(at));
        ASSERT_EQ(got != nullptr, in_use) << "size " << sizeof(E) << ", offset " << static_cast<long>(at - first);
        if (got != nullptr) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(got), at);
        }
        accepted += got != nullptr;
    }
    EXPECT_EQ(accepted, 9);
    // Far away, and the addresses whose offsets wrap round to multiples of
    // the entry size.
    EXPECT_EQ(table.check(nullptr), nullptr);
    EXPECT_EQ(table.check(reinterpret_cast<const void *>(first - 4 * sizeof(E))), nullptr);
    EXPECT_EQ(table.check(reinterpret_cast<const void *>(first + 40 * sizeof(E))), nullptr);
    EXPECT_EQ(table.check(reinterpret_cast<const void *>(UINTPTR_MAX - sizeof(E) + 1)), nullptr);
}

TEST(HandleTable, AcceptsNoAddressButTheStartOfAnEntryForAnyEntrySize) {
    sweep_every_address<Sized<2>>();
    sweep_every_address<Sized<3>>();
    sweep_every_address<Sized<24>>();
    sweep_every_address<Sized<37>>();
    sweep_every_address<Sized<1000>>();
}

}  // namespace
