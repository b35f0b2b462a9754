// ZtDeviceCapabilities: which products the device manager describes (user
// mode, both builds).

#include "ztdevicecapabilities.h"

#include "ztmodels.h"

namespace {

// The products that get a description. Others, even ones the model tables
// know (0x4146, 0x5036, 0x5059, 0x5741, 0xFFFE), do not.
const uint16_t kKnownProducts[] = {
    0x4141, 0x4142, 0x4143, 0x4144, 0x4145, 0x4147, 0x4148, 0x4149, 0x414A, 0x414B,
    0x414C, 0x414D, 0x4150, 0x4151, 0x4152, 0x4153, 0x4155, 0x4156, 0x4157, 0x4250,
    0x4252, 0x4642, 0x4650, 0x4750, 0x5044, 0x5050, 0x5057, 0x5058, 0x534D,
};

const uint32_t kDefaultSampleRate = 48000;

}  // namespace

ZtDeviceCapabilities::ZtDeviceCapabilities()
    : fProductId(0), fKnownDevice(1), fDefaultSampleRate(kDefaultSampleRate), fProductCode(0)
{}

void ZtDeviceCapabilities::FillForProduct(uint16_t productId)
{
    fProductId = productId;
    fDefaultSampleRate = kDefaultSampleRate;
    const uint32_t model = ModelIdFromPID(productId);
    fProductCode = (model << 16) | (model >> 16);
    fKnownDevice = 0;
    for (uint16_t known : kKnownProducts) {
        if (known == productId) {
            fKnownDevice = 1;
            break;
        }
    }
}
