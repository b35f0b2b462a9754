// Library-wide numeric constants of the coefficient engine (both builds).
//
// The two powers of ten of the electrical pickup model are computed with
// the power function when the library is loaded; they are read only after
// loading, so their place in the start-up order does not matter.

#ifndef HCE_CONSTANTS_H
#define HCE_CONSTANTS_H

// 10 to the power -2 (0.01).
extern const double gHCETenPowMinus2;
// 10 to the power -3 (0.001).
extern const double gHCETenPowMinus3;

#endif  // HCE_CONSTANTS_H
