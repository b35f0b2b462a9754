// ZtModelProductsAgreeTest.cpp (host only): the core library's model-id to
// product-id table is the exact inverse of the device manager's port-name
// product table, so the two copies cannot drift apart.
#include <gtest/gtest.h>

#include <set>

#include "../../mccore/source/ztmodelproducts.h"
#include "ztmodels.h"
#include "ztshellutils.h"

namespace {

TEST(ZtModelProductsAgreeTest, CoreTableIsInverseOfPortNameTable)
{
    size_t products = 0;
    for (uint32_t pid = 0; pid <= 0xFFFF; ++pid) {
        const uint32_t model = GetProductCodeFromPID(uint16_t(pid));
        if (model == kZtModelNone)
            continue;
        ++products;
        EXPECT_EQ(pid, ModelIdToProductId(model)) << std::hex << "product 0x" << pid << " model 0x" << model;
    }
    EXPECT_EQ(33u, products);
    EXPECT_EQ(products, kZtModelProductCount);
    std::set<uint32_t> models;
    for (size_t i = 0; i < kZtModelProductCount; ++i) {
        const ZtModelProduct& row = kZtModelProducts[i];
        EXPECT_EQ(row.modelId, GetProductCodeFromPID(row.productId)) << std::hex << "model 0x" << row.modelId;
        EXPECT_TRUE(models.insert(row.modelId).second) << std::hex << "model 0x" << row.modelId << " twice";
    }
}

}  // namespace
