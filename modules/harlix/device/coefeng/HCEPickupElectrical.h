// HCEPickupElectrical: the electrical values of one pickup as the builder
// hands them to the pickup response block's electrical model (both builds).
//
// Threads: a plain value; copied freely.
#ifndef HCE_PICKUPELECTRICAL_H
#define HCE_PICKUPELECTRICAL_H

struct HCEPickupElectrical {
    double R_dc = 0;        // ohms: coil resistance
    double R_magnetic = 0;  // ohms: magnetic (eddy-current) loss across the coil
    double L = 0;           // henries; 0 means no pickup
    double C = 0;           // farads: coil capacitance
};

#endif  // HCE_PICKUPELECTRICAL_H
