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
// and reused path levels wrote before it.
int16_t vxiflsh(vxINDEX *ndxfd) {
    vxINDEX *e = chkndx(ndxfd);
    if (e == nullptr) return v_ERROR;
    if (const int16_t status = flush(*e)) return status;
    if (!make_durable(e->fd)) return fail(v_WTFAIL, 2804);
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
    if (sys::close(e->fd) != 0) status = fail_after(status, v_ERROR, 1501);
    table().release(e);
    return status;
}

}  // extern "C"
