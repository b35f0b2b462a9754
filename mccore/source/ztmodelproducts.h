// The core library's copy of the model-id / USB-product-id pairs of the
// maker's devices (private; both builds). The device manager's model
// table is the other copy; a test proves the two agree.
#ifndef ZTMODELPRODUCTS_H
#define ZTMODELPRODUCTS_H

#include <cstddef>

#include "zttypes.h"

struct ZtModelProduct {
    ZtUINT32 modelId;
    ZtUINT16 productId;
};

extern const ZtModelProduct kZtModelProducts[];
extern const size_t kZtModelProductCount;

#endif  // ZTMODELPRODUCTS_H
