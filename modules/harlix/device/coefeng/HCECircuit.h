// HCECircuit: the guitar's controls and the amplifier load around the
// pickups, as the builder hands them to the pickup response block's
// electrical model (both builds).
//
// Threads: a plain value; copied freely.
#ifndef HCE_CIRCUIT_H
#define HCE_CIRCUIT_H

#include <cstdint>

struct HCECircuit {
    double load_c = 0;    // farads: amplifier input (cable) capacitance
    double load_r = 0;    // ohms: amplifier input resistance
    double tone_R = 0;    // ohms: tone potentiometer
    double vol_R = 0;     // ohms: volume potentiometer
    double tone_C = 0;    // farads: tone capacitor; negative selects the
                          // fixed-tone mode (the model then makes it positive)
    int32_t taper = 0;    // 1: logarithmic volume pot; anything else linear
    bool series = false;  // two pickups in series, else in parallel
};

#endif  // HCE_CIRCUIT_H
