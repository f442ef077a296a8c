// The fixed tables of open files.  A handle is the address of a table entry;
// the table hands out the first free entry and decides whether an address a
// caller passes back designates one of its entries in use.
//
// Entry types provide `bool in_use() const`; a value-initialised Entry is free.
#ifndef VEXA_FRAME_HANDLE_TABLE_H
#define VEXA_FRAME_HANDLE_TABLE_H

#include <array>
#include <cstddef>
#include <cstdint>

namespace vexa {

inline constexpr std::size_t kTableEntries = 10;

template <typename Entry, std::size_t N = kTableEntries>
class HandleTable {
public:
    // The first free entry in table order, or nullptr when all N are in use.
    // The entry stays free until its owner fills it and marks it in use.
    Entry *take_free() {
        for (Entry &e : entries_)
            if (!e.in_use()) return &e;
        return nullptr;
    }

    // The entry `handle` designates when it is in use; nullptr for a null or
    // foreign address, an address inside an entry but not at its start, or a
    // free entry.  Compared as integers: `<` on unrelated pointers is undefined.
    Entry *check(const void *handle) {
        const auto at = reinterpret_cast<std::uintptr_t>(handle);
        const auto first = reinterpret_cast<std::uintptr_t>(entries_.data());
        if (handle == nullptr || at < first) return nullptr;
        const std::uintptr_t offset = at - first;
        if (offset >= sizeof(Entry) * N || offset % sizeof(Entry) != 0) return nullptr;
        Entry &e = entries_[offset / sizeof(Entry)];
        return e.in_use() ? &e : nullptr;
    }

    // Frees an entry: it goes back to its value-initialised state.
    void release(Entry *e) { *e = Entry{}; }

    std::array<Entry, N> &entries() { return entries_; }

private:
    std::array<Entry, N> entries_{};
};

}  // namespace vexa

#endif
