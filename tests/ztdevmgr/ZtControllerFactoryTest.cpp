// ZtControllerFactoryTest.cpp (host only): which controller class the
// factory picks by product id, model id and driver version, and how
// CreateDeviceController treats the description's old controller.
#include <gtest/gtest.h>

#include <ztcontrollerfactory.h>
#include <ztdevicedescription.h>

#include "FreshMachine.h"
#include "ZtDMTestSupport.h"
#include "ztorcadinecontrol.h"
#include "ztpellarcontrol.h"
#include "ztpellarcontrol2.h"
#include "ztravocontrol.h"
#include "ztravolivehrcontrol.h"

namespace {

using dmtest::ControllerCounts;
using dmtest::FakeController;

const uint32_t kAnyModel = 0xFFFFFFFFu;
const uint32_t kAnyVersion = 0;

struct FactoryCase {
    uint16_t productId;
    uint32_t modelId;
    uint32_t driverVersion;
    ZtControllerKind expected;
};

TEST(ZtControllerFactory, ChoosesByProductModelAndDriverVersion)
{
    const FactoryCase cases[] = {
        // Amp modellers, whatever model and version.
        {0x4250, kAnyModel, kAnyVersion, kZtControllerRavo},
        {0x4252, 0x70000, 0xFFFFFFFF, kZtControllerRavo},
        {0x5044, kAnyModel, kAnyVersion, kZtControllerRavo},
        {0x5050, kAnyModel, kAnyVersion, kZtControllerRavo},
        {0x5057, kAnyModel, kAnyVersion, kZtControllerRavo},
        {0x5058, 0xC0001, kAnyVersion, kZtControllerRavo},
        {0x5044, 0x70000, 0xFFFFFFFF, kZtControllerRavo},
        {0x5057, 0x140002, 0x02080960, kZtControllerRavo},
        // Older driver below 2.08.9a; unknown (0xFFFFFFFF) counts as new.
        {0x4750, kAnyModel, 0x02080960, kZtControllerPellar},
        {0x4750, kAnyModel, 0x02080961, kZtControllerPellar2},
        {0x4750, kAnyModel, 0x02090000, kZtControllerPellar2},
        {0x4750, kAnyModel, 0xFFFFFFFF, kZtControllerPellar2},
        {0x4141, kAnyModel, 0, kZtControllerPellar},
        {0x4142, kAnyModel, 0x01000000, kZtControllerPellar},
        {0x4142, kAnyModel, 0xFFFFFFFF, kZtControllerPellar2},
        // By model: family 12 or 0x14000[234] -> second generation; family
        // 7 (the guitar behind the device) -> guitar controller; else amp
        // modeller.
        {0x4650, 0x3000A, kAnyVersion, kZtControllerRavo},
        {0x4650, 0x70000, kAnyVersion, kZtControllerRavoLiveHr},
        {0x4642, 0x70000, kAnyVersion, kZtControllerRavoLiveHr},
        {0x414D, 0x140002, kAnyVersion, kZtControllerPellar2},
        {0x414B, 0x140003, kAnyVersion, kZtControllerPellar2},
        {0x414C, 0x140004, kAnyVersion, kZtControllerPellar2},
        {0x414C, 0x140005, kAnyVersion, kZtControllerRavo},
        {0x4156, 0xC0001, kAnyVersion, kZtControllerPellar2},
        {0x4157, 0x8C0001, kAnyVersion, kZtControllerPellar2},  // Bits 16-22 only.
        {0x4157, 0xFFFFFFFF, kAnyVersion, kZtControllerRavo},
        {0x414B, 0x70000, 0xFFFFFFFF, kZtControllerRavoLiveHr},
        {0x4156, 0x3000A, 0xFFFFFFFF, kZtControllerRavo},
        // The guitar's USB interface.
        {0x534D, kAnyModel, kAnyVersion, kZtControllerOrcadine},
        {0x534D, 0x70000, 0x02080960, kZtControllerOrcadine},
        // Every other product.
        {0x4143, kAnyModel, 0x01000000, kZtControllerPellar2},
        {0x0001, kAnyModel, kAnyVersion, kZtControllerPellar2},
    };
    for (const FactoryCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << "product " << c.productId << " model " << c.modelId
                                          << " version " << c.driverVersion);
        EXPECT_EQ(c.expected, ChooseDeviceController(c.productId, c.modelId, ZtVersion(c.driverVersion)));
    }
}

TEST(ZtControllerFactory, NullDescriptionIsRefused)
{
    EXPECT_FALSE(CreateDeviceController(nullptr, 1));
}

// The old controller goes before a new one is set, unless a service
// acquired from it is still held.
TEST(ZtControllerFactory, ReplacesTheOldControllerUnlessAServiceIsHeld)
{
    ControllerCounts counts;
    ZtDeviceDescription d;
    d.fVendorId = 0x0E41;
    d.fProductId = 0x534D;
    d.SetController(new FakeController(&counts));
    EXPECT_TRUE(CreateDeviceController(&d, 7));
    EXPECT_EQ(1, counts.deleted.load());

    auto* held = new FakeController(&counts);
    d.SetController(held);
    ASSERT_NE(nullptr, d.AcquireService(1, nullptr));
    EXPECT_TRUE(CreateDeviceController(&d, 7));
    EXPECT_EQ(1, counts.deleted.load());
    EXPECT_NE(held, d.GetController());
    EXPECT_EQ(0u, d.ReleaseService(1));
    EXPECT_EQ(2, counts.deleted.load());
}

// The controllers the factory builds for the guitar-interface products:
// the older driver's below 2.08.9a; an unknown version counts as new.
class ZtControllerFactoryBuild : public zttest::FreshMachine {};

TEST_F(ZtControllerFactoryBuild, GuitarInterfaceProductsOnTheOlderDriverGetItsController)
{
    const uint16_t products[] = {0x4141, 0x4142, 0x4750};
    struct Version {
        uint32_t value;
        bool older;
    };
    const Version versions[] = {{0, true},           {0x01000000, true},  {0x02080960, true},
                                {0x02080961, false}, {0x02090000, false}, {0xFFFFFFFF, false}};
    for (uint16_t productId : products) {
        for (const Version& version : versions) {
            SCOPED_TRACE(::testing::Message() << std::hex << "product " << productId << " version " << version.value);
            ZtDeviceDescription d;
            d.fVendorId = 0x0E41;
            d.fProductId = productId;
            d.fDriverVersion = ZtVersion(version.value);
            ASSERT_TRUE(CreateDeviceController(&d, 0x7D010008));
            auto* pellar = dynamic_cast<ZtPellarControl*>(d.GetController());
            EXPECT_EQ(version.older, pellar != nullptr);
            if (pellar) {
                EXPECT_EQ(productId, pellar->GetProductId());
            }
        }
    }
    // No other product gets it, whatever its driver version.
    for (uint16_t productId : {uint16_t(0x4143), uint16_t(0x4150), uint16_t(0x4650), uint16_t(0x534D)}) {
        ZtDeviceDescription d;
        d.fVendorId = 0x0E41;
        d.fProductId = productId;
        d.fDriverVersion = ZtVersion(0x01000000u);
        ASSERT_TRUE(CreateDeviceController(&d, 0));
        EXPECT_EQ(nullptr, dynamic_cast<ZtPellarControl*>(d.GetController())) << std::hex << productId;
    }
}

// The second-generation controller: the guitar-interface products from
// driver 2.08.9a on or with no version found, the modeller-family products
// whose model is of family 12 or 0x140002-0x140004, and every unlisted
// product; built for the description's product id.
TEST_F(ZtControllerFactoryBuild, SecondGenerationControllerRows)
{
    const uint32_t kUnknownVersion = 0xFFFFFFFF;
    struct Row {
        uint16_t productId;
        uint32_t modelId;
        uint32_t driverVersion;
        bool second;
    };
    const Row rows[] = {
        // Guitar interfaces, by driver version.
        {0x4141, kAnyModel, 0x02080960, false},
        {0x4141, kAnyModel, 0x02080961, true},
        {0x4142, kAnyModel, 0x02090000, true},
        {0x4142, kAnyModel, kUnknownVersion, true},
        {0x4750, kAnyModel, 0, false},
        {0x4750, kAnyModel, kUnknownVersion, true},
        {0x4750, 0x70000, 0x02080961, true},
        // Modeller-family products, by model id; the version does not count.
        {0x414B, 0xC0001, 0, true},
        {0x414C, 0x140002, kUnknownVersion, true},
        {0x414D, 0x140003, 0x02080960, true},
        {0x4156, 0x140004, 0, true},
        {0x4157, 0x140005, 0, false},
        {0x4642, 0xC0002, 0, true},
        {0x4650, 0x70000, 0, false},
        {0x4650, 0x70000, kUnknownVersion, false},
        {0x4157, 0x70000, 0x02080961, false},
        {0x4650, 0x3000A, 0, false},
        // Unlisted products, whatever their model and version.
        {0x4143, kAnyModel, 0, true},
        {0x4150, 0x70000, 0x01000000, true},
        {0x0001, kAnyModel, kUnknownVersion, true},
        // Claimed by other controllers.
        {0x4250, 0xC0001, kUnknownVersion, false},
        {0x534D, 0xC0001, kUnknownVersion, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << std::hex << "product " << row.productId << " model " << row.modelId
                                          << " version " << row.driverVersion);
        ZtDeviceDescription d;
        d.fVendorId = 0x0E41;
        d.fProductId = row.productId;
        d.fModelId = row.modelId;
        d.fDriverVersion = ZtVersion(row.driverVersion);
        ASSERT_TRUE(CreateDeviceController(&d, 0x7D01000F));
        auto* control = dynamic_cast<ZtPellarControl2*>(d.GetController());
        EXPECT_EQ(row.second, control != nullptr);
        if (control) {
            EXPECT_EQ(row.productId, control->GetProductId());
        }
    }
}

// Every product of the maker's modeller families, at every kind of driver
// version (none, older, newer, unknown) and with its own, the guitar's
// (0x70000), a family-12, a 0x14000x and an unknown model id, gets a built
// controller of its class; the amp-modeller controller takes the
// description's name as its link name.
TEST_F(ZtControllerFactoryBuild, ModellerProductsGetTheirBuiltControllers)
{
    enum Built { kRavo, kRavoLiveHr, kPellar2 };
    const uint32_t versions[] = {0, 0x02080960, 0x02080961, 0xFFFFFFFF};
    const uint32_t models[] = {0x3000A, 0x70000, 0xC0001, 0x140002, 0x140003, 0x140004, 0x140005, 0xFFFFFFFF};
    // By model id for the products that share the modeller's family.
    auto byModel = [](uint32_t model) {
        if (model == 0x70000)
            return kRavoLiveHr;
        if (model == 0xC0001 || model == 0x140002 || model == 0x140003 || model == 0x140004)
            return kPellar2;
        return kRavo;
    };
    struct Product {
        uint16_t productId;
        bool byModelId;
    };
    const Product products[] = {
        {0x4250, false}, {0x4252, false}, {0x5044, false}, {0x5050, false}, {0x5057, false},
        {0x5058, false}, {0x4642, true},  {0x4650, true},  {0x414B, true},  {0x414C, true},
        {0x414D, true},  {0x4156, true},  {0x4157, true},
    };
    for (const Product& product : products) {
        for (uint32_t version : versions) {
            for (uint32_t model : models) {
                SCOPED_TRACE(::testing::Message() << std::hex << "product " << product.productId << " model " << model
                                                  << " version " << version);
                ZtDeviceDescription d;
                d.fVendorId = 0x0E41;
                d.fProductId = product.productId;
                d.fModelId = model;
                d.fDriverVersion = ZtVersion(version);
                d.SetName("Zantro VelkRavo Floor");
                ASSERT_TRUE(CreateDeviceController(&d, 0x7D010008));
                ZtDeviceControlBase* control = d.GetController();
                ASSERT_NE(nullptr, control);
                switch (product.byModelId ? byModel(model) : kRavo) {
                case kRavo: {
                    auto* ravo = dynamic_cast<ZtRavoControl*>(control);
                    ASSERT_NE(nullptr, ravo);
                    EXPECT_STREQ("Zantro VelkRavo Floor", ravo->GetLinkName());
                    EXPECT_TRUE(ravo->IsServiceSupported(kZtServicePLAudio));
                    break;
                }
                case kRavoLiveHr:
                    EXPECT_NE(nullptr, dynamic_cast<ZtRavoLiveHrControl*>(control));
                    break;
                case kPellar2:
                    EXPECT_NE(nullptr, dynamic_cast<ZtPellarControl2*>(control));
                    break;
                }
            }
        }
    }
    // No other product gets the amp-modeller controller.
    for (uint16_t productId : {uint16_t(0x4141), uint16_t(0x4143), uint16_t(0x4750), uint16_t(0x534D)}) {
        ZtDeviceDescription d;
        d.fVendorId = 0x0E41;
        d.fProductId = productId;
        d.fModelId = 0x3000A;
        ASSERT_TRUE(CreateDeviceController(&d, 0));
        EXPECT_NE(nullptr, d.GetController()) << std::hex << productId;
        EXPECT_EQ(nullptr, dynamic_cast<ZtRavoControl*>(d.GetController())) << std::hex << productId;
    }
}

}  // namespace
