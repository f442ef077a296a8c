// The fixed tables of open files.  A handle is the address of a table entry;
// the table hands out the first free entry and decides whether an address a
// caller passes back designates one of its entries in use.  Each table knows
// the one detail number its kind of handle is refused with, so that every
// operation of a family checks its handle the same way:
//
//     vxDATA *e = chkdbf(dbffd);
//     if (e == nullptr) return v_ERROR;
//
// Entry types provide `bool in_use() const`; a value-initialised Entry is free.
#ifndef VEXA_FRAME_HANDLE_TABLE_H
#define VEXA_FRAME_HANDLE_TABLE_H

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "frame/frame.h"

namespace vexa {

inline constexpr std::size_t kTableEntries = 10;

template <typename Entry, std::size_t N = kTableEntries>
class HandleTable {
public:
    // bad_handle: the detail of a handle this table refuses.
    explicit constexpr HandleTable(int16_t bad_handle) : bad_handle_(bad_handle) {}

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
    // The offset from the table's start is multiplied by the inverse of the
    // entry size's odd factor and rotated by its power of two: that gives the
    // entry's index exactly when the offset is a multiple of the size, and a
    // value far above N for every other offset (an address before the table
    // wraps round to a huge offset), so one comparison settles it without a
    // division.
    Entry *check(const void *handle) {
        const std::uintptr_t offset =
            reinterpret_cast<std::uintptr_t>(handle) - reinterpret_cast<std::uintptr_t>(entries_.data());
        const std::uintptr_t index = std::rotr(offset * kOddInverse, kTwos);
        if (index >= N) return nullptr;
        // The handle is then entry `index`'s own address: used as it is, it
        // spares every operation the multiplication back to the entry.
        Entry *e = static_cast<Entry *>(const_cast<void *>(handle));
        return e->in_use() ? e : nullptr;
    }

    // The handle check of every operation that takes a handle of this kind:
    // the entry in use, or nullptr with the table's detail set (the status is
    // then v_ERROR).
    Entry *validate(const void *handle) {
        Entry *e = check(handle);
        if (e == nullptr) (void)fail(v_ERROR, bad_handle_);
        return e;
    }

    // Frees an entry: it goes back to its value-initialised state.
    void release(Entry *e) { *e = Entry{}; }

    std::array<Entry, N> &entries() { return entries_; }

private:
    // sizeof(Entry) is kOdd << kTwos with kOdd odd; kOddInverse * kOdd == 1
    // modulo 2^bits (Newton's iteration doubles the correct low bits).
    static constexpr int kTwos = std::countr_zero(sizeof(Entry));
    static constexpr std::uintptr_t kOdd = sizeof(Entry) >> kTwos;
    static constexpr std::uintptr_t kOddInverse = [] {
        std::uintptr_t inverse = kOdd;  // right in the low 3 bits
        for (int i = 0; i < 6; ++i) inverse *= 2 - kOdd * inverse;
        return inverse;
    }();
    static_assert(kOdd * kOddInverse == 1);

    std::array<Entry, N> entries_{};
    int16_t bad_handle_;
};

}  // namespace vexa

#endif
