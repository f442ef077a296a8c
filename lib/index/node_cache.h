// The node cache: each level of a handle's path holds the node of one depth of
// the current walk.  Changed nodes wait in their level until the level is
// reused, then (with a block cache) as dirty blocks in the block cache until
// the index is flushed or closed or their slot is wanted; without a block
// cache a reused level's node is written at once.
#ifndef VEXA_INDEX_NODE_CACHE_H
#define VEXA_INDEX_NODE_CACHE_H

#include <cstdint>

#include "index/index_table.h"

namespace vexa::index {

// Makes `level` hold node `block`: SUCCESS, v_ERROR, v_WTFAIL or status 12.
// A level already holding the node keeps it as it is.  A dirty node that the
// level held before is handed over first (put_blocks: written, or kept
// dirty in the block cache).  A node held by a deeper level
// (one that moved up when a removal bypassed its parent) is taken over from
// it with its changes, so no node is ever cached in two levels.  A node read
// from the file is checked before use; a block outside the file, a walk
// deeper than the path or through a node already on its path is refused.  A
// failure leaves every level holding its node as it was, changes included,
// except the level being loaded, which then holds nothing (its former node
// having been written back first): no failed load loses a waiting change.
//
// What a load reads from the file enters the block cache, except the leaves
// of a step (kInnerOnly): a scan longer than the cache would otherwise
// replace every node searches share with leaves it will not come back to,
// and pay the copy for each.
enum class Keep { kAll, kInnerOnly };
[[nodiscard]] int16_t load_node(vxINDEX &e, int level, uint32_t block, Keep keep);

// Every walk asks for the root, which its level holds already: that answer
// is given here, inline, and everything else by load_node.
[[nodiscard]] inline int16_t load(vxINDEX &e, int level, uint32_t block, Keep keep = Keep::kAll) {
    if (level >= 0 && level < kLevels && block != 0) {
        const vxLEVEL &l = e.path[static_cast<std::size_t>(level)];
        if (l.node == block && (l.state & kLoaded) != 0) return SUCCESS;
    }
    return load_node(e, level, block, keep);
}

// The cached image of `block` in any level, or nullptr: a node on the path
// may be newer than its block on disk.
[[nodiscard]] const uint8_t *cached_image(const vxINDEX &e, uint32_t block);

// Whether a node image, read from the file, can be worked with: at most
// maxkeys keyed entries (an inner node's pointer entry comes on top), an
// inner node's children all nonzero, a leaf's all 0.  Whether a child lies
// inside the file is checked when a walk goes down to it.
[[nodiscard]] bool node_is_sound(const vxINDEX &e, const uint8_t *bytes);

// Makes every level but `keep` forget `block` (its image is superseded).
void forget_elsewhere(vxINDEX &e, int keep, uint32_t block);

// Writes `size` bytes at block `block`: SUCCESS, or the status with the seek
// or the write detail given.  The blocks written are kept in the handle's
// block cache; after a failed or short write the blocks it touched are
// forgotten there.
[[nodiscard]] int16_t write_blocks(const vxINDEX &e, uint32_t block, const void *bytes, int32_t size,
                                   int16_t seek_detail, int16_t short_detail);

// Hands over `size` bytes (whole blocks) of changed nodes from block `block`
// on.  Without a block cache they are written at once (write_blocks); with
// one each becomes a dirty block there, written at the next flush or close,
// or earlier when its slot is wanted for another block.  To make room, the
// dirty block a slot held is written back first: when that write fails the
// call fails with its status and the detail given, the block staying dirty
// and the blocks not yet handed over left as they were.  A block the cache
// cannot take (every slot it could give up dirty) is written at once.  A
// clean slot that takes a change first has its image staged for the journal
// (stage_old_image), whose failure to write a full staging room fails the
// call the same way.
[[nodiscard]] int16_t put_blocks(const vxINDEX &e, uint32_t block, const void *bytes, int32_t size,
                                 int16_t seek_detail, int16_t short_detail);

// Reads block `block` (its 512 bytes, never more), from the block cache when
// it holds the block: SUCCESS, or v_ERROR with the positioning or the
// short-read detail given.
[[nodiscard]] int16_t read_block(const vxINDEX &e, uint32_t block, void *bytes, int16_t seek_detail,
                                 int16_t short_detail);

// read_block for a node that is to be worked with: the image must also pass
// node_is_sound, else v_ERROR with `unsound_detail`.  A cached image that
// passed once is not checked again; only images that passed are kept by it,
// and leaves only when `keep` says so.
[[nodiscard]] int16_t read_node(const vxINDEX &e, uint32_t block, uint8_t *bytes, int16_t seek_detail,
                                int16_t short_detail, int16_t unsound_detail, Keep keep);

// Writes every dirty level and every dirty block of the block cache (in
// block order, a block once, the journal's old images of all of them saved
// first), then, when they changed, the root and next node to the header.
// Levels and blocks not written after a failure stay dirty.
[[nodiscard]] int16_t flush(vxINDEX &e);

}  // namespace vexa::index

#endif
