// Flushing and closing index files.
#include "frame/frame.h"
#include "frame/seam.h"
#include "index/index_table.h"
#include "index/node_cache.h"

using namespace vexa;
using namespace vexa::index;

extern "C" {

// Under _vexasync both end with a sync of what reached the file since the
// last one: the nodes and header the flush wrote, and the nodes that splits
// and reused path levels wrote before it.  Only then is the journal removed:
// from that moment the file as it is, not as the journal would put it back,
// is what a later open starts from.
int16_t vxiflsh(vxINDEX *ndxfd) {
    vxINDEX *e = chkndx(ndxfd);
    if (e == nullptr) return v_ERROR;
    if (const int16_t status = flush(*e)) return status;
    if (!make_durable(e->fd)) return fail(v_WTFAIL, 2804);
    switch (end_stretch(e->journal)) {
    case StretchEnd::done: return SUCCESS;
    case StretchEnd::not_removed: return fail(v_ERROR, 2805);
    case StretchEnd::not_durable: return fail(v_WTFAIL, 2804);
    }
    return SUCCESS;
}

int16_t vxiclose(vxINDEX *ndxfd) {
    vxINDEX *e = chkndx(ndxfd);
    if (e == nullptr) return v_ERROR;
    int16_t status = flush(*e);
    reset_path(*e);
    e->kept.release();
    e->curkey.reset();
    // Even after a failed flush, what did reach the file is made durable.
    if (!make_durable(e->fd)) status = fail_after(status, v_WTFAIL, 1502);
    // The journal goes while the file is still held: closed first, another
    // open could roll the file back with it.  After a failure it stays, and
    // the next open puts the file back as the last completed flush left it.
    if (status == SUCCESS) {
        switch (end_stretch(e->journal)) {
        case StretchEnd::done: break;
        case StretchEnd::not_removed: status = fail(v_ERROR, 1503); break;
        case StretchEnd::not_durable: status = fail(v_WTFAIL, 1502); break;
        }
    }
    leave_journal(e->journal);
    if (sys::close(e->fd) != 0) status = fail_after(status, v_ERROR, 1501);
    table().release(e);
    return status;
}

}  // extern "C"
