// Pickup definition persistence (user mode, inside the editor's JVM). Serial
// layout: R_dc, R_magnetic, L, C (doubles, offsets 0-31), is_humbucker (32),
// volume_offset (33), pole_offsets (37), coil_spacing (61); 85 bytes.
#include "ZtHTPickupModel.h"

void ZtHTPickupModel::Persist(Persistance& p)
{
    if (p.BeginObject("electrical_properties")) {
        p.PersistDouble("R_dc", &R_dc);
        p.PersistDouble("R_magnetic", &R_magnetic);
        p.PersistDouble("L", &L);
        p.PersistDouble("C", &C);
        p.EndObject();
    }
    p.PersistBool("is_humbucker", &is_humbucker);
    p.PersistFloat("volume_offset", &volume_offset);
    p.PersistFloatArray("pole_offsets", pole_offsets, kNumStrings);
    p.PersistFloatArray("coil_spacing", coil_spacing, kNumStrings);
}
