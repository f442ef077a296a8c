// Creating and opening index files, and reporting their key expression.
#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "frame/descriptor.h"
#include "frame/frame.h"
#include "frame/heap.h"
#include "frame/seam.h"
#include "frame/side_file.h"
#include "index/index_journal.h"
#include "index/index_table.h"
#include "index/ndx_format.h"
#include "index/node_cache.h"

using namespace vexa;
using namespace vexa::index;

namespace {

// Key length, entry size and keys per node that the tree routines can work
// with: a key that fits the key buffers, an entry that holds it and fits the
// save areas, and nodes that fit a block and can split into two inner nodes
// that each keep a keyed entry (which takes at least four entries a node).
bool usable_sizes(int keylen, int entsize, int maxkeys, int numkey) {
    if (keylen == 0 || keylen > ndx::kMaxKeyLength) return false;
    if (numkey == ndx::kNumericKeys && keylen != ndx::kNumericKeyLength) return false;
    if (entsize < keylen + ndx::kEntryOverhead || entsize > ndx::kSaveArea) return false;
    return maxkeys >= 4 && maxkeys * entsize <= ndx::kEntryRoom;
}

}  // namespace

extern "C" {

int16_t vxicreat(const char *ndxname, const char *keyexpr, uint8_t keylen, char keytype) {
    // Null arguments are refused before anything is taken or touched; a null
    // name is a file that cannot be created.
    if (ndxname == nullptr) return fail(v_ERROR, 1305);
    if (keyexpr == nullptr) return fail(v_ERROR, 1308);
    const char type = static_cast<char>(std::toupper(static_cast<unsigned char>(keytype)));
    if (type != 'C' && type != 'N' && type != 'D') return fail(v_ERROR, 1301);
    const int length = type == 'C' ? keylen : ndx::kNumericKeyLength;
    if (length == 0 || length > ndx::kMaxKeyLength) return fail(v_ERROR, 1302);

    HeapBytes work = allocate_bytes(2 * ndx::kBlockSize);
    if (!work) return fail(kNoMemory, 1303);
    auto *block = reinterpret_cast<uint8_t *>(work.get());
    std::memset(block, 0, 2 * ndx::kBlockSize);
    const int entsize = length + ndx::kEntryOverhead;
    putlong(1, block + ndx::kRootOffset);
    putlong(2, block + ndx::kNextNodeOffset);
    putshort(static_cast<uint16_t>(length), block + ndx::kKeyLengthOffset);
    putshort(static_cast<uint16_t>(ndx::kEntryRoom / entsize), block + ndx::kMaxKeysOffset);
    putshort(type == 'C' ? ndx::kCharacterKeys : ndx::kNumericKeys, block + ndx::kKeyTypeOffset);
    putshort(static_cast<uint16_t>(entsize), block + ndx::kEntrySizeOffset);
    const std::size_t exprlen = strnlen(keyexpr, ndx::kExpressionRoom);
    if (exprlen == 0 || exprlen >= ndx::kExpressionRoom) return fail(v_KYLONG, 1304);
    std::memcpy(block + ndx::kExpressionOffset, keyexpr, exprlen);

    // A journal left by an earlier file of this name must not outlive it: the
    // next open would put its old blocks into the new file.  It goes before
    // the file is made anew, so no kill between the two leaves that pair.
    char journal[kMaxSideName];
    if (!journal_name(ndxname, journal)) return fail(v_ERROR, 1305);
    if (sys::remove(journal) == 0) {
        if (_vexasync != 0 && sys::sync_directory(journal) != 0) return fail(v_ERROR, 1309);
    } else if (errno != ENOENT) {
        return fail(v_ERROR, 1309);
    } else {
        sys::failed_call_errno = 0;
    }
    Descriptor file(sys::create(ndxname));
    if (!file.valid()) return fail(v_ERROR, 1305);
    if (longwrite(file.get(), block, 2 * ndx::kBlockSize) != 2 * ndx::kBlockSize) return fail(v_WTFAIL, 1306);
    // A close that fails may have lost what was written.
    if (file.close() != 0) return fail(v_ERROR, 1307);
    return SUCCESS;
}

int16_t vxiopen(const char *ndxname, vxINDEX **ndxfd) {
    vxINDEX *e = table().take_free();
    if (e == nullptr) return fail(v_ERROR, 1401);
    // Nowhere to hand the handle to: refused before the file is touched.
    if (ndxfd == nullptr) return fail(v_ERROR, 1409);
    // Every refusal below gives the descriptor back as it goes out of scope.
    if (ndxname == nullptr || !journal_name(ndxname, e->journal.name)) return fail(v_ERROR, 1402);
    Descriptor file(sys::open_exclusive(ndxname));
    if (!file.valid()) return fail(v_ERROR, 1402);
    const int fd = file.get();
    // A journal beside the file means a process died between two flushes:
    // the file goes back to what the last completed one left, before anything
    // of it is read.  The file is held by now, so no journal of a live handle
    // elsewhere can be taken for a dead one's.
    if (const int16_t status = roll_back(fd, e->journal.name)) return status;

    // A freshly opened file is read from its start.
    uint8_t *header = scratch_block;
    if (longread(fd, header, ndx::kBlockSize) != ndx::kBlockSize) return fail(v_ERROR, 1404);
    const uint8_t numkey = header[ndx::kKeyTypeOffset];
    if (numkey != ndx::kCharacterKeys && numkey != ndx::kNumericKeys) return fail(v_NONDX, 1405);
    const uint8_t keylen = header[ndx::kKeyLengthOffset];
    const uint8_t maxkeys = header[ndx::kMaxKeysOffset];
    const uint8_t entsize = header[ndx::kEntrySizeOffset];
    if (!usable_sizes(keylen, entsize, maxkeys, numkey)) return fail(v_NONDX, 1406);
    const auto root = static_cast<uint32_t>(getlong(header + ndx::kRootOffset));
    const auto nextnode = static_cast<uint32_t>(getlong(header + ndx::kNextNodeOffset));

    // Child numbers are checked against the file's length, so it is learnt now.
    const int64_t size = sys::seek(fd, 0, SEEK_END);
    if (size < 0) return fail(v_ERROR, 1408);
    const int64_t blocks = (size + ndx::kBlockSize - 1) / ndx::kBlockSize;
    if (root == 0 || root >= blocks || nextnode < 2 || nextnode > blocks) return fail(v_NONDX, 1407);

    HeapBytes curkey = allocate_bytes(static_cast<std::size_t>(keylen) + 1);
    if (!curkey) return fail(kNoMemory, 1403);
    std::memset(curkey.get(), 0, static_cast<std::size_t>(keylen) + 1);

    e->fd = file.release();
    e->diskroot = e->root = root;
    e->disknext = e->nextnode = nextnode;
    e->keylen = keylen;
    e->entsize = entsize;
    e->maxkeys = maxkeys;
    e->numkey = numkey;
    e->curkey = std::move(curkey);
    e->currecno = 0;
    e->blocks = blocks;
    start_stretch(e->journal, size);
    // Last, once nothing can refuse the open: memory refused here only makes
    // the block cache smaller, or leaves the index without one.
    e->kept.start(_vexacache);
    if (e->kept.capacity() > 0) prepare_staging(e->journal, header);
    reset_path(*e);
    e->flags = 1;
    *ndxfd = e;
    return SUCCESS;
}

int16_t vxkexpr(vxINDEX *ndxfd, char *keytype, char *keyexpr, int16_t *kexprlen, uint8_t *keylen) {
    vxINDEX *e = chkndx(ndxfd);
    if (e == nullptr) return v_ERROR;
    if (keytype == nullptr || keyexpr == nullptr || kexprlen == nullptr || keylen == nullptr)
        return fail(v_ERROR, 2505);
    // The header is read into the scratch block, not into the path: a failure
    // leaves the path, and the changes waiting in it, as they are.
    uint8_t *header = scratch_block;
    if (const int16_t status = read_block(*e, 0, header, 2501, 2503)) return status;
    const uint8_t *expr = header + ndx::kExpressionOffset;
    // An expression that is not ended within the header's expression field
    // is a damaged header.
    const void *end = std::memchr(expr, 0, ndx::kBlockSize - ndx::kExpressionOffset);
    const std::size_t stored = end == nullptr ? ndx::kBlockSize - ndx::kExpressionOffset
                                              : static_cast<std::size_t>(static_cast<const uint8_t *>(end) - expr);
    // The caller's buffer holds kReportedExpression bytes: a longer
    // expression (vxicreat takes up to 449 characters) is handed over cut to
    // what fits, always ended by its zero byte, and the length reported is
    // the length handed over, so that no caller reads past its buffer.
    const std::size_t shown = std::min<std::size_t>(stored, ndx::kReportedExpression - 1);
    std::memcpy(keyexpr, expr, shown);
    keyexpr[shown] = '\0';
    if (end == nullptr) return fail(v_NONDX, 2504);
    *keytype = e->numkey == ndx::kCharacterKeys ? 'C' : 'N';
    *kexprlen = static_cast<int16_t>(shown);
    *keylen = e->keylen;
    return SUCCESS;
}

}  // extern "C"
