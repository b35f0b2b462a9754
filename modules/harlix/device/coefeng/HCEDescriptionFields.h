// The Java fields the natives read from a patch description object and
// write into a pickup-defaults object, in the order they are looked up
// (user mode, inside the editor's JVM; both builds). Kept apart from the JNI
// entry file so that tests can fill Java objects from the same table.
//
// Threads: constant tables; any thread.
#ifndef HCE_DESCRIPTIONFIELDS_H
#define HCE_DESCRIPTIONFIELDS_H

#include <cstddef>
#include <cstdint>

#include "HCEPatchDescription.h"

// One Java field: its name, its JNI signature ('Z' boolean, 'I' int, 'F'
// float) and where it lands in an HCEPatchDescription.
struct HCEDescriptionField {
    static constexpr size_t kNotInRecord = SIZE_MAX;  // m_block_mask: the filter

    const char* name;
    char sig;
    size_t offset;  // into HCEPatchDescription, or kNotInRecord

    // Signature as the JNI takes it ("Z", "I", "F").
    const char* Signature() const { return sig == 'Z' ? "Z" : sig == 'I' ? "I" : "F"; }
};

constexpr size_t kHCENumDescriptionFields = 53;
extern const HCEDescriptionField kHCEDescriptionFields[kHCENumDescriptionFields];

// Stores v (a bool, int32_t or float by the field's signature) into the
// field's member of d; nothing for m_block_mask.
void HCEStoreDescriptionField(HCEPatchDescription& d, const HCEDescriptionField& f, const void* v);
// Copies the field's member of d into out (4 bytes for 'I' and 'F', one
// bool for 'Z'); false for m_block_mask.
bool HCELoadDescriptionField(const HCEPatchDescription& d, const HCEDescriptionField& f, void* out);

// The pickup-defaults object's fields, in lookup and write order.
enum HCEPickupDefaultsField {
    kHasBridge,
    kHasMiddle,
    kHasNeck,
    kBridgePos,
    kMiddlePos,
    kNeckPos,
    kBridgeAngle,
    kMiddleAngle,
    kNeckAngle,
    kHCENumPickupDefaultsFields
};
struct HCEPickupDefaultsFieldName {
    const char* name;
    const char* sig;
};
extern const HCEPickupDefaultsFieldName kHCEPickupDefaultsFields[kHCENumPickupDefaultsFields];

#endif  // HCE_DESCRIPTIONFIELDS_H
