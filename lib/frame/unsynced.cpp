#include "frame/unsynced.h"

namespace vexa::sys {
namespace {

// At most thirty files are open through the tables at once, plus the one a
// create is filling; the room to spare covers descriptors that a caller closed
// behind the library's back.  Should it ever run out, every descriptor counts
// as written: a sync too many costs time, a sync too few would cost data.
constexpr int kSlots = 64;
int slots[kSlots];
int used = 0;
bool overflowed = false;

int find(int fd) {
    for (int i = 0; i < used; ++i)
        if (slots[i] == fd) return i;
    return -1;
}

}  // namespace

void note_unsynced(int fd) {
    if (fd < 0 || find(fd) >= 0) return;
    if (used < kSlots)
        slots[used++] = fd;
    else
        overflowed = true;
}

void forget_unsynced(int fd) {
    const int at = find(fd);
    if (at >= 0) slots[at] = slots[--used];
}

bool is_unsynced(int fd) { return overflowed || find(fd) >= 0; }

}  // namespace vexa::sys
