// Flushing and closing index files.
#include "frame/frame.h"
#include "frame/seam.h"
#include "index/index_table.h"
#include "index/node_cache.h"

using namespace vexa;
using namespace vexa::index;

extern "C" {

int16_t vxiflsh(vxINDEX *ndxfd) {
    vxINDEX *e = chkndx(ndxfd);
    if (e == nullptr) return v_ERROR;
    return flush(*e);
}

int16_t vxiclose(vxINDEX *ndxfd) {
    vxINDEX *e = chkndx(ndxfd);
    if (e == nullptr) return v_ERROR;
    int16_t status = flush(*e);
    reset_path(*e);
    e->curkey.reset();
    if (sys::close(e->fd) != 0) status = fail_after(status, v_ERROR, 1501);
    table().release(e);
    return status;
}

}  // extern "C"
