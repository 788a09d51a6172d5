/* The public header compiled as C; creates and destroys a handle through the shared library. */
#include "qv_dec_mpa.h"

int main(void) {
    MPEGin_Audio_stream *h = open_MPEGin_Audio_stream();
    if (h == NULL) return 1;
    h->destroy(h);
    return MPEGin_Audio_GetAPIExt(1) == NULL;
}
